/*
 * Cuts an address into scheme, host and port and gives none at the first thing that does not fit.
 * ParseOrigin takes off the scheme, the tail and the user part, HostOrigin starts from a bare host
 * with http and port 80, and both end in readAuthority. Letters are lowered on the way, so Box:80
 * and box give equal http origins.
 */
#include "models/support/origin.h"

#include <algorithm>
#include <charconv>

namespace support {

namespace {

// The locale plays no part, and bytes above 0x7f pass unchanged for the host check to refuse.
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool isHostChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_'; }

// Upper-case hex digits need no entry because readAuthority lowers the text first; the dot is for
// addresses with an IPv4 tail.
bool isIpv6Char(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == ':' || c == '.'; }

// host[:port] with the default port given; none when either is malformed.
std::optional<Origin> readAuthority(std::string scheme, std::string_view authority, unsigned defaultPort) {
  std::string host;
  std::string_view port;
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    for (char c : authority.substr(1, close - 1)) host += lowerAscii(c);
    if (host.empty() || !std::all_of(host.begin(), host.end(), isIpv6Char)) return std::nullopt;
    host = "[" + host + "]";
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return std::nullopt;
    if (!after.empty()) port = after.substr(1);
    // A colon with no digits behind it is refused, not read as the default port.
    if (!after.empty() && port.empty()) return std::nullopt;
  } else {
    // The first colon splits, so a second one lands in the port and fails there.
    auto colon = authority.find(':');
    std::string_view name = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      if (port.empty()) return std::nullopt;
    }
    for (char c : name) host += lowerAscii(c);
    if (host.empty() || !std::all_of(host.begin(), host.end(), isHostChar)) return std::nullopt;
  }
  unsigned number = defaultPort;
  if (!port.empty()) {
    // The whole port must be digits: 80a stops at the a and is refused, while 0080 equals 80.
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (ec != std::errc() || end != port.data() + port.size() || number == 0 || number > 65535) return std::nullopt;
  }
  return Origin{std::move(scheme), std::move(host), number};
}

}  // namespace

std::optional<Origin> ParseOrigin(std::string_view text, Rest rest, bool withUser) {
  auto sep = text.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  std::string scheme;
  for (char c : text.substr(0, sep)) scheme += lowerAscii(c);
  unsigned defaultPort = 0;
  if (scheme == "http") {
    defaultPort = 80;
  } else if (scheme == "https") {
    defaultPort = 443;
  } else {
    return std::nullopt;
  }
  std::string_view after = text.substr(sep + 3);
  // Cutting the tail first keeps an @ in a path or query from passing for a user part.
  auto end = after.find_first_of("/?#");
  std::string_view authority = after.substr(0, end);
  if (end != std::string_view::npos && rest == Rest::None) return std::nullopt;
  // The last @ counts: a@b@box leaves box.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    if (!withUser) return std::nullopt;
    authority.remove_prefix(at + 1);
  }
  // Whatever follows must not hide a character that ends nothing: a blank or
  // a control character makes the address another one in some reader.
  for (char c : text)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '\\') return std::nullopt;
  return readAuthority(std::move(scheme), authority, defaultPort);
}

std::optional<Origin> HostOrigin(std::string_view host) {
  for (char c : host)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '/' || c == '@' || c == '\\') return std::nullopt;
  return readAuthority("http", host, 80);
}

}  // namespace support
