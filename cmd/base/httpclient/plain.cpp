#include "base/httpclient/roundtrip.h"

namespace apiserver::httpclient {

namespace {

using PlainConnection = Connection<beast::tcp_stream>;

IdlePool<PlainConnection>& plainPool() {
  // Never destroyed: a request may still run while the process ends.
  static auto* p = new IdlePool<PlainConnection>(false);
  return *p;
}

std::expected<std::unique_ptr<PlainConnection>, Error> openPlain(const Endpoint& to, const Limits& limits) {
  auto c = std::make_unique<PlainConnection>(to);
  if (auto reached = Connect(c->ioc, c->stream, to, limits); !reached) return std::unexpected(reached.error());
  return c;
}

}  // namespace

Outcome SendPlain(const Request& r, const Target& t, const Limits& limits, const BodySink& sink, bool followRedirect) {
  return SendOn(plainPool(), openPlain, r, t, limits, sink, followRedirect);
}

}  // namespace apiserver::httpclient
