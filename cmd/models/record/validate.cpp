/*
 * Checks a text value against a comma-separated list of rules and reports the first that fails.
 * FailingRule walks the list and hands the value to the matching check for addresses, IPs or MACs.
 * The URL check works in layers: scheme, authority, then the percent escapes of the path. The
 * checks keep no state and leave the value as it was.
 */
#include "models/record/validate.h"

#include <arpa/inet.h>

#include <array>
#include <cstring>

namespace record {

namespace {

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A scheme starts with a letter; digits and signs may only follow, so "h2" passes and "2h" does
// not.
bool isSchemeChar(char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  if (first) return false;
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool validEscapes(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    // The length test comes first, so "%4" is refused before anything past its end is read.
    if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
    i += 2;
  }
  return true;
}

// The authority of an address: [userinfo@]host[:port].
bool validAuthority(std::string_view a) {
  // The last '@' divides, so in "a@b@host" the user part is "a@b".
  if (auto at = a.rfind('@'); at != std::string_view::npos) {
    std::string_view user = a.substr(0, at);
    for (char c : user)
      if (c == '/' || c == '?' || c == '#' || c == '[' || c == ']') return false;
    if (!validEscapes(user)) return false;
    a = a.substr(at + 1);
  }
  std::string_view port;
  // An IPv6 host has colons of its own, so a port is looked for only after the bracket: "[::1]:80"
  // gives "80".
  if (!a.empty() && a.front() == '[') {
    auto close = a.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view rest = a.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
    }
  } else if (auto colon = a.rfind(':'); colon != std::string_view::npos) {
    port = a.substr(colon + 1);
    a = a.substr(0, colon);
  }
  for (char c : a) {
    // Characters a host can never hold, even escaped.
    if (c == ' ' || c == '{' || c == '}' || c == '|' || c == '\\' || c == '^' || c == '`') return false;
  }
  // An empty port passes, as in "host:".
  for (char c : port)
    if (c < '0' || c > '9') return false;
  return validEscapes(a);
}

}  // namespace

// An absolute address: a scheme, a colon and the rest; the fragment is ignored.
bool IsURL(std::string_view s) {
  if (auto hash = s.find('#'); hash != std::string_view::npos) s = s.substr(0, hash);
  if (s.empty()) return false;
  // Read as unsigned, since bytes from 0x80 up could otherwise be negative and be taken for
  // control characters.
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return false;
  std::size_t colon = 0;
  for (; colon < s.size(); ++colon) {
    char c = s[colon];
    if (c == ':') break;
    if (!isSchemeChar(c, colon == 0)) return false;
  }
  if (colon == 0 || colon == s.size()) return false;
  std::string_view rest = s.substr(colon + 1);
  // The query is cut off here, so its escapes are not checked.
  if (auto q = rest.find('?'); q != std::string_view::npos) rest = rest.substr(0, q);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    std::size_t slash = rest.find('/');
    if (!validAuthority(rest.substr(0, slash))) return false;
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  }
  return validEscapes(rest);
}

bool IsIP4Addr(std::string_view s) {
  // inet_pton needs a terminated string, which a view does not promise; the limit leaves room for
  // the terminator in buf.
  if (s.empty() || s.size() > 64) return false;
  char buf[65];
  std::memcpy(buf, s.data(), s.size());
  buf[s.size()] = '\0';
  unsigned char addr[16];
  if (inet_pton(AF_INET, buf, addr) == 1) return true;
  if (inet_pton(AF_INET6, buf, addr) != 1) return false;
  // Only an IPv4 address written in its IPv6 form.
  static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(addr, kMapped, sizeof kMapped) == 0;
}

bool IsMAC(std::string_view s) {
  // The shortest accepted form, "0011.2233.4455", has 14 characters; this also makes the reads of
  // s[2] and s[4] valid.
  if (s.size() < 14) return false;
  auto validCount = [](std::size_t n) { return n == 6 || n == 8 || n == 20; };
  if (s[2] == ':' || s[2] == '-') {
    if ((s.size() + 1) % 3 != 0) return false;
    // Six pairs take 17 characters, and (17 + 1) / 3 = 6. The first separator fixes the rest, so
    // ':' and '-' cannot be mixed.
    std::size_t n = (s.size() + 1) / 3;
    if (!validCount(n)) return false;
    for (std::size_t i = 0; i < n; ++i) {
      std::size_t x = i * 3;
      if (!isHex(s[x]) || !isHex(s[x + 1])) return false;
      if (i + 1 < n && s[x + 2] != s[2]) return false;
    }
    return true;
  }
  if (s[4] == '.') {
    if ((s.size() + 1) % 5 != 0) return false;
    // Each group holds two bytes: 14 characters give 2 * 15 / 5 = 6.
    std::size_t n = 2 * (s.size() + 1) / 5;
    if (!validCount(n)) return false;
    for (std::size_t i = 0; i < n / 2; ++i) {
      std::size_t x = i * 5;
      for (std::size_t k = 0; k < 4; ++k)
        if (!isHex(s[x + k])) return false;
      if (i + 1 < n / 2 && s[x + 4] != '.') return false;
    }
    return true;
  }
  return false;
}

// The result is a view into `rules`, so that text must outlive it.
std::optional<std::string_view> FailingRule(std::string_view rules, std::string_view value) {
  while (!rules.empty()) {
    std::size_t comma = rules.find(',');
    std::string_view rule = rules.substr(0, comma);
    rules = comma == std::string_view::npos ? std::string_view{} : rules.substr(comma + 1);
    if (rule == "omitempty") {
      // Ends the whole check, so position matters: an empty value passes "omitempty,url" but fails
      // "url,omitempty".
      if (value.empty()) return std::nullopt;
      continue;
    }
    // A rule with no branch below counts as met.
    bool ok = true;
    if (rule == "url")
      ok = IsURL(value);
    else if (rule == "ip4_addr")
      ok = IsIP4Addr(value);
    else if (rule == "mac")
      ok = IsMAC(value);
    if (!ok) return rule;
  }
  return std::nullopt;
}

}  // namespace record
