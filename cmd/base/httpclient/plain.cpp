/*
 * Sends requests over unencrypted TCP: it hands SendOn a pool of idle connections and a way to
 * open a new one, and the shared round-trip code does the rest.
 */
#include "base/httpclient/roundtrip.h"

namespace apiserver::httpclient {

namespace {

using PlainConnection = Connection<beast::tcp_stream>;

std::expected<std::unique_ptr<PlainConnection>, Error> openPlain(const Endpoint& to, const Limits& limits) {
  // Connect runs on the connection's own ioc and stream, so the object must exist first; a failed
  // attempt destroys it on return.
  auto c = std::make_unique<PlainConnection>(to);
  if (auto reached = Connect(c->ioc, c->stream, to, limits); !reached) return std::unexpected(reached.error());
  return c;
}

}  // namespace

class PlainSide {
 public:
  IdlePool<PlainConnection> pool{false};
};

std::shared_ptr<PlainSide> MakePlainSide() { return std::make_shared<PlainSide>(); }

Outcome SendPlain(PlainSide& side, const Request& r, const Target& t, const Limits& limits, const BodySink& sink,
                  bool followRedirect) {
  return SendOn(side.pool, openPlain, r, t, limits, sink, followRedirect);
}

}  // namespace apiserver::httpclient
