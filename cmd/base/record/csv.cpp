#include "base/record/csv.h"

#include <cstdint>
#include <cstring>

namespace apiserver::record {

namespace {
// Whether any of the eight bytes of word equals byte: a byte of word ^ byte
// is zero exactly there, and subtracting one from a zero byte borrows into its
// high bit.
constexpr bool holdsByte(std::uint64_t word, unsigned char byte) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighs = 0x8080808080808080;
  const std::uint64_t x = word ^ (kOnes * byte);
  return ((x - kOnes) & ~x & kHighs) != 0;
}

bool quotedChar(char c, char separator) { return c == separator || c == '"' || c == '\r' || c == '\n'; }

bool startsWithSpace(std::string_view s) {
  if (s.empty()) return false;
  unsigned char c = s[0];
  if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') return true;
  // U+0085 and U+00A0 as UTF-8, the other Latin-1 spaces
  if (s.size() >= 2 && c == 0xC2 &&
      (static_cast<unsigned char>(s[1]) == 0x85 || static_cast<unsigned char>(s[1]) == 0xA0))
    return true;
  // U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000
  if (s.size() >= 3) {
    unsigned char b1 = s[1], b2 = s[2];
    if (c == 0xE1 && b1 == 0x9A && b2 == 0x80) return true;
    if (c == 0xE2 && b1 == 0x80 && (b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) return true;
    if (c == 0xE2 && b1 == 0x81 && b2 == 0x9F) return true;
    if (c == 0xE3 && b1 == 0x80 && b2 == 0x80) return true;
  }
  return false;
}

bool needsQuotes(std::string_view s, char separator) {
  if (s.empty()) return false;
  if (s == "\\.") return true;  // a lone \. ends data in some readers
  // Eight characters a step: the fields of a long export are mostly plain.
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, s.data() + i, sizeof word);
    if (holdsByte(word, static_cast<unsigned char>(separator)) || holdsByte(word, '"') || holdsByte(word, '\r') ||
        holdsByte(word, '\n'))
      return true;
  }
  for (; i < s.size(); ++i)
    if (quotedChar(s[i], separator)) return true;
  return startsWithSpace(s);
}
}  // namespace

void AppendCsvField(std::string& out, std::string_view field, char separator) {
  if (!needsQuotes(field, separator)) {
    out += field;
    return;
  }
  out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void AppendCsvText(std::string& out, std::string_view text, char separator) {
  bool formula = !text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@' ||
                                   text[0] == '\t' || text[0] == '\r');
  if (!formula) return AppendCsvField(out, text, separator);
  std::string guarded = "'";
  guarded += text;
  AppendCsvField(out, guarded, separator);
}

}  // namespace apiserver::record
