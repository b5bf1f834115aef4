// The TLS side of the HTTP client: https connections, their handshake and
// their pool.

#include "base/httpclient/roundtrip.h"

#include <openssl/ssl.h>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/stream.hpp>

namespace apiserver::httpclient {

using TlsStream = net::ssl::stream<beast::tcp_stream>;

// RoundTrip forgives this error only when the body's end is marked by the close itself; a reply
// with a known length that is cut short still fails. The specialization must come before SendTls,
// whose call instantiates RoundTrip for this stream.
template <>
bool ClosedWithoutGoodbye<TlsStream>(const beast::error_code& ec) {
  return ec == net::ssl::error::stream_truncated;
}

namespace {

using TlsConnection = Connection<TlsStream>;

std::expected<void, Error> handshake(TlsConnection& c, const Limits& limits) {
  auto& tls = c.stream;
  const std::string& host = c.endpoint.host;
  // The parse is done only for its error: ec set means host is a name. The handshake overwrites ec
  // afterwards.
  beast::error_code ec;
  // A name, not an address, goes out for the server to pick its certificate by.
  net::ip::make_address(host, ec);
  if (ec && SSL_set_tlsext_host_name(tls.native_handle(), host.c_str()) != 1)
    return std::unexpected(Error{Failure::Transport, "tls: cannot send the server name " + host});
  tls.set_verify_mode(net::ssl::verify_peer);
  // The certificate must match host as well as chain to a trusted root. This has to be set before
  // the handshake, which is when the callback runs.
  tls.set_verify_callback(net::ssl::host_name_verification(host));
  // One deadline on the TCP layer covers all the reads and writes of the handshake; RoundTrip sets
  // its own before each later step.
  c.Lowest().expires_after(limits.handshake);
  ec = Run(c.ioc, limits.stop, [&](auto done) { tls.async_handshake(net::ssl::stream_base::client, done); });
  if (Abandoned(ec, limits.stop)) return std::unexpected(CancelledError());
  if (ec == beast::error::timeout) return std::unexpected(Error{Failure::Timeout, "TLS handshake timeout"});
  if (ec) return std::unexpected(Error{Failure::Transport, "tls: " + ec.message()});
  return {};
}

std::expected<std::unique_ptr<TlsConnection>, Error> openTls(net::ssl::context& context, const Endpoint& to,
                                                             const Limits& limits) {
  auto c = std::make_unique<TlsConnection>(to, context);
  if (auto reached = Connect(c->ioc, c->Lowest(), to, limits); !reached) return std::unexpected(reached.error());
  // TLS starts only once TCP is connected. A failed handshake destroys the connection here, so
  // SendOn never sends on it or pools it.
  if (auto shaken = handshake(*c, limits); !shaken) return std::unexpected(shaken.error());
  return c;
}

}  // namespace

class TlsSide {
 public:
  TlsSide() {
    // These overloads throw on failure, so a side that could not set up its verification is never
    // constructed.
    context.set_default_verify_paths();
    context.set_verify_mode(net::ssl::verify_peer);
  }
  // The system's trusted certificates, loaded once. Declared first: the idle
  // connections use it until they go.
  net::ssl::context context{net::ssl::context::tls_client};
  IdlePool<TlsConnection> pool{true};
};

std::shared_ptr<TlsSide> MakeTlsSide() { return std::make_shared<TlsSide>(); }

Outcome SendTls(TlsSide& side, const Request& r, const Target& t, const Limits& limits, const BodySink& sink,
                bool followRedirect) {
  // SendOn opens with an endpoint and limits only, so the lambda supplies the context. Capturing
  // side by reference is enough because SendOn calls it before returning.
  auto open = [&side](const Endpoint& to, const Limits& l) { return openTls(side.context, to, l); };
  return SendOn(side.pool, open, r, t, limits, sink, followRedirect);
}

}  // namespace apiserver::httpclient
