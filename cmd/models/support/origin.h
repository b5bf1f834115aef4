#pragma once
// The origin of an address: scheme, host and port, the default port filled
// in. Two addresses are the same site only when their origins are equal.
//
// Read by hand, strictly, rather than with Boost.URL: its 1.81 reading takes a
// host such as 127.0.0.1.example for the IPv4 address 127.0.0.1, and a
// look-alike of the station's own address must never pass for it.

#include <optional>
#include <string>
#include <string_view>

namespace support {

struct Origin {
  std::string scheme;  // lower case: "http" or "https"
  std::string host;    // lower case; an IPv6 address with its brackets
  unsigned port = 0;
  bool operator==(const Origin&) const = default;
};

// What may follow the host and port.
enum class Rest {
  None,  // an Origin header: nothing at all
  Path,  // a Referer or a service address: a path, query or fragment
};

// The origin of text, an http or https address of the form
// scheme://[user[:password]@]host[:port] followed by what rest allows; none for
// anything else (another scheme, an empty or malformed host, a port that is no
// number from 1 to 65535, anything left over). The user part is accepted
// only where withUser is set.
std::optional<Origin> ParseOrigin(std::string_view text, Rest rest, bool withUser = false);

// The origin of a Host header's value (host[:port]) reached over plain http.
std::optional<Origin> HostOrigin(std::string_view host);

}  // namespace support
