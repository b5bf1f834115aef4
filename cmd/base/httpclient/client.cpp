#include "base/httpclient/client.h"

#include "base/httpclient/target.h"

#include <fmt/format.h>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

namespace apiserver::httpclient {

Client::Client() : plain_(MakePlainSide()) {}

Client::~Client() = default;

TlsSide& Client::tls() {
  std::call_once(tlsMade_, [this] { tls_ = MakeTlsSide(); });
  return *tls_;
}

std::expected<Reply, Error> Client::Send(const Request& request, const Limits& limits, const BodySink& sink) {
  Request current = request;
  std::string url(request.url);
  std::string method(request.method);
  auto target = TargetOf(url);
  if (!target) return std::unexpected(target.error());
  for (int hop = 0;; ++hop) {
    current.url = url;
    current.method = method;
    bool follow = hop < request.redirects;
    if (target->endpoint.tls)
      if (auto loaded = LoadOpenSsl(); !loaded)
        return std::unexpected(Error{Failure::Transport, "tls: " + loaded.error().text});
    auto o = target->endpoint.tls ? SendTls(tls(), current, *target, limits, sink, follow)
                                  : SendPlain(*plain_, current, *target, limits, sink, follow);
    if (!o.reply || o.location.empty()) return std::move(o.reply);

    auto base = boost::urls::parse_uri(url);
    auto ref = boost::urls::parse_uri_reference(o.location);
    boost::urls::url next;
    if (!base || !ref || !boost::urls::resolve(*base, *ref, next))
      return std::unexpected(Error{Failure::Transport, fmt::format("redirect to \"{}\": not an address", o.location)});
    auto nextTarget = TargetOf(next.buffer());
    if (!nextTarget) return std::unexpected(nextTarget.error());
    // A redirect may move a request within its server, never to another one or
    // from https to plain http: the body and the credentials are meant for this
    // server alone.
    if (nextTarget->endpoint.Key() != target->endpoint.Key())
      return std::unexpected(
          Error{Failure::Transport, fmt::format("redirect to \"{}\": another server", next.buffer())});
    // As browsers do: a form posted and redirected is fetched, not posted again.
    unsigned status = o.reply->status;
    if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
      method = "GET";
      current.body = {};
    }
    url = std::string(next.buffer());
    target = std::move(nextTarget);
  }
}

}  // namespace apiserver::httpclient
