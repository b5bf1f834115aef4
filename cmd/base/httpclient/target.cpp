/*
 * Splits an absolute http or https address into the endpoint to connect to, the Host header and
 * the request path, refusing other schemes and addresses without a host.
 */
#include "base/httpclient/target.h"

#include "base/support/support.h"
#include "base/support/text.h"

#include <fmt/format.h>
#include <boost/url/parse.hpp>

namespace apiserver::httpclient {

std::expected<Target, Error> TargetOf(std::string_view url) {
  // Relative references parse too: "/a" passes here and is refused below for its empty scheme.
  auto parsed = boost::urls::parse_uri_reference(url);
  if (!parsed)
    return std::unexpected(Error{
        Failure::Address, fmt::format("parse \"{}\": {}", support::MaskedAddress(url), parsed.error().message())});
  const bool tls = support::EqualFold(parsed->scheme(), "https");
  if (!tls && !support::EqualFold(parsed->scheme(), "http"))
    return std::unexpected(
        Error{Failure::Transport, fmt::format("unsupported protocol scheme \"{}\"", parsed->scheme())});
  if (parsed->encoded_host().empty()) return std::unexpected(Error{Failure::Transport, "no host in request URL"});
  Target t;
  t.endpoint.tls = tls;
  // The parsed IPv6 form is written back uniformly, so [0:0:0:0:0:0:0:1] and [::1] give the same
  // host.
  t.endpoint.host = parsed->host_type() == boost::urls::host_type::ipv6 ? parsed->host_ipv6_address().to_string()
                                                                        : std::string(parsed->host_address());
  t.endpoint.port =
      parsed->has_port() && !parsed->port().empty() ? std::string(parsed->port()) : (t.endpoint.tls ? "443" : "80");
  t.hostHeader = std::string(parsed->encoded_host_and_port());
  t.path = std::string(parsed->encoded_path());
  if (t.path.empty() || t.path.front() != '/') t.path.insert(0, "/");
  if (parsed->has_query()) t.path += "?" + std::string(parsed->encoded_query());
  return t;
}

}  // namespace apiserver::httpclient
