#include "base/record/validate.h"

#include <arpa/inet.h>

#include <boost/url/parse.hpp>

#include <array>
#include <cstring>

namespace apiserver::record {

namespace {

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

// An absolute address as RFC 3986 has it: a scheme, a colon and the rest. The
// fragment is cut off first, as a browser does before it sends an address.
bool IsURL(std::string_view s) {
  s = s.substr(0, s.find('#'));
  auto url = boost::urls::parse_absolute_uri(s);
  if (!url) return false;
  // Boost.URL 1.81 ends a port at its first non-digit and reads the rest as a
  // path ("http://host:port/"), but a path after an authority is empty or
  // starts with "/".
  std::string_view path = url->encoded_path();
  return !url->has_authority() || path.empty() || path.front() == '/';
}

bool IsHttpURL(std::string_view s) {
  auto url = boost::urls::parse_absolute_uri(s.substr(0, s.find('#')));
  if (!url) return false;
  auto scheme = url->scheme_id();
  return (scheme == boost::urls::scheme::http || scheme == boost::urls::scheme::https) && url->has_authority() &&
         !url->encoded_host().empty();
}

std::string FailureLine(std::string_view path, std::string_view name, std::string_view rule) {
  return "Key: '" + std::string(path) + "' Error:Field validation for '" + std::string(name) + "' failed on the '" +
         std::string(rule) + "' tag";
}

bool IsIP4Addr(std::string_view s) {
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
  if (s.size() < 14) return false;
  auto validCount = [](std::size_t n) { return n == 6 || n == 8 || n == 20; };
  if (s[2] == ':' || s[2] == '-') {
    if ((s.size() + 1) % 3 != 0) return false;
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

std::optional<std::string_view> FailingRule(std::string_view rules, std::string_view value) {
  while (!rules.empty()) {
    std::size_t comma = rules.find(',');
    std::string_view rule = rules.substr(0, comma);
    rules = comma == std::string_view::npos ? std::string_view{} : rules.substr(comma + 1);
    if (rule == "omitempty") {
      if (value.empty()) return std::nullopt;
      continue;
    }
    bool ok = true;
    if (rule == "url")
      ok = IsURL(value);
    else if (rule == "http_url")
      ok = IsHttpURL(value);
    else if (rule == "ip4_addr")
      ok = IsIP4Addr(value);
    else if (rule == "mac")
      ok = IsMAC(value);
    if (!ok) return rule;
  }
  return std::nullopt;
}

}  // namespace apiserver::record
