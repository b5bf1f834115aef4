/*
 * Compares names without regard to letter case and words errno values for messages.
 */
#include "models/support/text.h"

#include <cctype>
#include <system_error>

namespace support {

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // tolower takes only unsigned char values or EOF, so a negative char must be converted first.
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string ErrnoText(int err) {
  std::string s = std::generic_category().message(err);  // strerror_r inside, unlike strerror
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

}  // namespace support
