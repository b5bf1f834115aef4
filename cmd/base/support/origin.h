#pragma once
// Origins as a browser serializes them (scheme, host and port), read strictly
// from a Host, Origin or Referer header, so that the guard can tell the
// station's own pages from any other site by exact comparison, and from a
// service address, so that a password goes to no server but its own.
//
// Written by hand: Boost.URL 1.81 reads a host such as 127.0.0.1.example as the
// IPv4 address 127.0.0.1, and an origin needs nothing beyond this splitter.

#include <optional>
#include <string_view>

namespace apiserver::support {

// host[:port] as a Host header gives it; port 0 when none is given.
struct Authority {
  std::string_view host;
  unsigned port = 0;
};

// A Host header's name and port: a bracketed IPv6 literal or a name or IPv4
// address of letters, digits, '.', '-', '_' and '~', then an optional port
// (an empty one names the default). None for anything else.
std::optional<Authority> SplitAuthority(std::string_view text);

struct Origin {
  std::string_view scheme;
  std::string_view host;
  unsigned port = 0;  // the scheme's default filled in
};

// The station's own origin for a browser that reached it under this Host
// header: http, that host, and its port, 80 when none is given.
std::optional<Origin> OwnOrigin(std::string_view host);

// An Origin header's origin: scheme://host[:port] and nothing after it. None
// for "null" and anything else that is not exactly that.
std::optional<Origin> ParseOrigin(std::string_view text);

// A Referer's origin: scheme://host[:port], then nothing or a path, a query or
// a fragment. None for anything else (user information, a broken address).
std::optional<Origin> RefererOrigin(std::string_view text);

// A service address's origin: like a Referer's, but a user part
// (user[:password]@) may stand before the host.
std::optional<Origin> AddressOrigin(std::string_view text);

// Same scheme and host (letter case aside) and the same port.
bool SameOrigin(const Origin& a, const Origin& b);

}  // namespace apiserver::support
