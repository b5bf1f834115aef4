/*
 * Turns a Range header and a body size into the bytes to send. Anything malformed, in another unit
 * or with several ranges falls back to the whole body; a well-formed range that selects nothing is
 * unsatisfiable instead.
 */
#include "http/byterange.h"

#include "base/support/text.h"

#include <limits>
#include <optional>

namespace apiserver::http {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Digits only; a value beyond 64 bits saturates, which no file reaches anyway.
std::optional<std::uint64_t> number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so v never wraps; once at kMax it stays there for the remaining
    // digits.
    v = v > (kMax - d) / 10 ? kMax : v * 10 + d;
  }
  return v;
}

}  // namespace

ByteRange ParseRange(std::string_view header, std::uint64_t size) {
  constexpr ByteRange kWhole{};
  constexpr ByteRange kUnsatisfiable{ByteRange::Kind::Unsatisfiable};
  header = trim(header);
  auto eq = header.find('=');
  if (eq == std::string_view::npos || !support::EqualFold(trim(header.substr(0, eq)), "bytes")) return kWhole;
  std::string_view ranges = trim(header.substr(eq + 1));
  if (ranges.find(',') != std::string_view::npos) return kWhole;
  auto dash = ranges.find('-');
  if (dash == std::string_view::npos) return kWhole;
  std::string_view firstText = trim(ranges.substr(0, dash));
  std::string_view lastText = trim(ranges.substr(dash + 1));

  if (firstText.empty()) {
    auto suffix = number(lastText);
    if (!suffix) return kWhole;
    if (*suffix == 0 || size == 0) return kUnsatisfiable;
    // For 1000 bytes, "-200" gives 800 to 999, and "-5000" is cut to the whole body, 0 to 999,
    // still as a partial range.
    std::uint64_t n = *suffix < size ? *suffix : size;
    return {ByteRange::Kind::Partial, size - n, size - 1};
  }
  auto first = number(firstText);
  if (!first) return kWhole;
  // An empty body would make size - 1 wrap; the 0 is never returned, since first >= size then
  // holds.
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!lastText.empty()) {
    auto l = number(lastText);
    // Compared before clipping, so "5-2" counts as malformed, while "900-5000" of 1000 bytes
    // becomes 900 to 999.
    if (!l || *l < *first) return kWhole;
    if (*l < last) last = *l;
  }
  if (*first >= size) return kUnsatisfiable;
  return {ByteRange::Kind::Partial, *first, last};
}

}  // namespace apiserver::http
