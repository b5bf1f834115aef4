#include "models/support/text.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace support {

namespace {
constexpr char foldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool EqualFold(std::string_view a, std::string_view b) { return std::ranges::equal(a, b, {}, foldAscii, foldAscii); }

std::string ErrnoText(int err) {
  std::string s = std::strerror(err);
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

}  // namespace support
