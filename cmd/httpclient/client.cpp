/*
 * Sends one HTTP or HTTPS request, follows its redirects and blocks the calling thread until there
 * is a final reply or an error. Send takes the address apart and runs one hop at a time, each on
 * an idle pooled connection or a new one. A connection goes back to the pool only after its reply
 * was read to the end and may be kept alive; otherwise it is closed. The stall limit covers each
 * wait, the reply limit each exchange, so a redirect starts the reply time afresh.
 */
#include "httpclient/client.h"

#include "httpclient/connection.h"

#include <fmt/format.h>
#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <array>
#include <optional>
#include <sstream>

namespace httpclient {

namespace {

namespace http = beast::http;

Error transport(std::string text) { return Error{Failure::Transport, std::move(text)}; }

struct Target {
  Endpoint endpoint;
  std::string hostHeader;  // as the address wrote it, port included
  std::string path;        // path and query
};

std::expected<Target, Error> targetOf(std::string_view url) {
  // A relative address such as "/a" parses here too, and is then turned away below for its empty
  // scheme.
  auto parsed = boost::urls::parse_uri_reference(url);
  if (!parsed)
    return std::unexpected(Error{Failure::Address, fmt::format("parse \"{}\": {}", url, parsed.error().message())});
  std::string scheme = boost::algorithm::to_lower_copy(std::string(parsed->scheme()));
  if (scheme != "http" && scheme != "https")
    return std::unexpected(transport(fmt::format("unsupported protocol scheme \"{}\"", parsed->scheme())));
  if (parsed->encoded_host().empty()) return std::unexpected(transport("no host in request URL"));
  Target t;
  t.endpoint.tls = scheme == "https";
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

bool isRedirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct Outcome {
  std::expected<Reply, Error> reply;
  std::string location;          // of a redirect
  bool answeredNothing = false;  // failed before the first byte of a reply
  bool reusable = false;
};

// The request on an open connection and its reply. The body goes to the sink,
// to the reply when there is none, and nowhere for a redirect to be followed.
Outcome exchange(Connection& c, const Request& r, const Target& t, const Limits& limits, const BodySink& sink,
                 bool followRedirect) {
  http::request<http::span_body<const char>> req;
  req.version(11);
  if (auto verb = http::string_to_verb(r.method); verb != http::verb::unknown)
    req.method(verb);
  else
    req.method_string(r.method);
  req.target(t.path);
  req.set(http::field::host, t.hostHeader);
  // Set replaces a field of the same name, so a caller's own Host wins over the one above, and of
  // a repeated name only the last value is sent.
  for (const auto& [name, value] : r.headers) req.set(name, value);
  req.body() = {r.body.data(), r.body.size()};
  // An empty POST, PUT or PATCH still states a length of 0, so the server does not have to guess
  // whether a body follows.
  if (!r.body.empty() || req.method() == http::verb::post || req.method() == http::verb::put ||
      req.method() == http::verb::patch)
    req.content_length(r.body.size());

  const auto start = Clock::now();
  std::string stepTimeout;
  // Sets how long the next step may take; false when the reply's time is up.
  auto arm = [&] {
    // The shorter of the stall limit and what is left of the reply limit applies, and the error
    // text names the one that ran out. With a stall of 10 s, a reply limit of 15 s and 12 s gone,
    // the step gets 3 s and the text says 15000 ms.
    auto step = limits.stall;
    stepTimeout = fmt::format("no data within {} ms", limits.stall.count());
    if (limits.reply != kNoLimit) {
      auto left = limits.reply - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
      if (left <= step) {
        step = left;
        stepTimeout = fmt::format("no reply within {} ms", limits.reply.count());
      }
    }
    if (step <= std::chrono::milliseconds::zero()) return false;
    if (step == kNoLimit)
      c.Lowest().expires_never();
    else
      c.Lowest().expires_after(step);
    return true;
  };
  auto failed = [&](const beast::error_code& ec, std::string_view doing, bool nothing) {
    Outcome o{
        .reply = std::unexpected(ec == beast::error::timeout ? Error{Failure::Timeout, stepTimeout}
                                                             : transport(fmt::format("{}: {}", doing, ec.message()))),
        .answeredNothing = nothing};
    // Only the text changes here; the kind stays Transport, which sendOnce needs to try again
    // after a kept connection turns out closed.
    if (ec == http::error::end_of_stream || ec == net::error::eof)
      o.reply.error().text = "server closed the connection";
    return o;
  };
  auto outOfTime = [&] { return Outcome{.reply = std::unexpected(Error{Failure::Timeout, stepTimeout})}; };

  if (!arm()) return outOfTime();
  beast::error_code ec = Run(c.ioc, [&](auto done) { c.With([&](auto& s) { http::async_write(s, req, done); }); });
  if (ec) return failed(ec, "write", true);

  std::optional<http::response_parser<http::buffer_body>> parser;
  do {  // an interim reply (1xx) is followed by the real one
    // A parser takes a single message, so each interim reply needs a fresh one; bytes already read
    // past it wait in c.buffer. A 101 ends the loop, as no other reply follows it.
    parser.emplace();
    // The parser's default limit would cut off large downloads into a sink; a body kept in memory
    // is bounded by kMaxBody below.
    parser->body_limit(boost::none);
    if (!arm()) return outOfTime();
    ec = Run(c.ioc, [&](auto done) { c.With([&](auto& s) { http::async_read_header(s, c.buffer, *parser, done); }); });
    if (ec) return failed(ec, "read", !parser->got_some());
  } while (parser->get().result_int() / 100 == 1 && parser->get().result_int() != 101);

  Outcome o;
  const auto& head = parser->get();
  Reply reply;
  reply.status = head.result_int();
  reply.reason = std::string(head.reason());
  std::ostringstream headText;
  headText << head.base();
  reply.head = std::move(headText).str();
  // The body of a followed redirect is still read to its end, only not kept, so that the
  // connection can serve the next request. A redirect without a Location counts as the final
  // reply.
  const bool discard = followRedirect && isRedirect(reply.status) && head.count(http::field::location) != 0;
  if (discard) o.location = std::string(head[http::field::location]);

  std::array<char, 16384> buffer;
  bool endedByClose = false;
  while (!parser->is_done()) {
    parser->get().body().data = buffer.data();
    parser->get().body().size = buffer.size();
    if (!arm()) return outOfTime();
    ec = Run(c.ioc, [&](auto done) { c.With([&](auto& s) { http::async_read(s, c.buffer, *parser, done); }); });
    // The parser reports a full buffer as an error, though it only means that another round is
    // due.
    if (ec == http::error::need_buffer) ec = {};
    // A TLS server that ends the body by closing may skip the TLS goodbye.
    if (ec == net::ssl::error::stream_truncated && parser->need_eof()) {
      // Only a body without a stated length may end this way. With a length or chunks the error
      // stands, so a body cut short is not taken for a whole one.
      ec = {};
      parser->put_eof(ec);
      endedByClose = true;
    }
    // After the read, size holds the room left over: 10000 of 16384 left means 6384 bytes arrived.
    // They are delivered before ec is checked, so a sink may have received part of a body that
    // then fails.
    std::string_view piece(buffer.data(), buffer.size() - parser->get().body().size);
    if (!piece.empty() && !discard) {
      if (sink) {
        if (!sink(piece))
          return Outcome{.reply = std::unexpected(Error{Failure::Refused, "body refused by its receiver"})};
      } else if (reply.body.size() + piece.size() > kMaxBody) {
        return Outcome{.reply = std::unexpected(transport(fmt::format("reply larger than {} bytes", kMaxBody)))};
      } else {
        reply.body.append(piece);
      }
    }
    if (ec) return failed(ec, "read", false);
  }
  o.reusable = parser->get().keep_alive() && !endedByClose;
  o.reply = std::move(reply);
  return o;
}

Outcome sendOnce(const Request& r, const Target& t, const Limits& limits, const BodySink& sink, bool followRedirect) {
  auto c = TakeIdle(t.endpoint);
  bool reused = c != nullptr;
  for (;;) {
    if (!c) {
      auto opened = Open(t.endpoint, limits);
      if (!opened) return Outcome{.reply = std::unexpected(opened.error())};
      c = std::move(*opened);
    }
    auto o = exchange(*c, r, t, limits, sink, followRedirect);
    // A kept connection the server closed meanwhile: once more on a new one.
    if (!o.reply && reused && o.answeredNothing && o.reply.error().kind == Failure::Transport) {
      // Dropping the connection makes the loop open a new one, and clearing reused limits this to
      // a single retry.
      c.reset();
      reused = false;
      continue;
    }
    if (o.reply && o.reusable) PutIdle(std::move(c));
    return o;
  }
}

}  // namespace

std::expected<Reply, Error> Send(const Request& request, const Limits& limits, const BodySink& sink) {
  Request current = request;
  std::string url(request.url);
  std::string method(request.method);
  for (int hop = 0;; ++hop) {
    current.url = url;
    current.method = method;
    auto target = targetOf(url);
    if (!target) return std::unexpected(target.error());
    // With redirects at 2, hops 0 and 1 are followed, and hop 2 returns its reply even if that is
    // another redirect.
    bool follow = hop < request.redirects;
    auto o = sendOnce(current, *target, limits, sink, follow);
    if (!o.reply || o.location.empty()) return std::move(o.reply);

    auto base = boost::urls::parse_uri(url);
    auto ref = boost::urls::parse_uri_reference(o.location);
    boost::urls::url next;
    if (!base || !ref || !boost::urls::resolve(*base, *ref, next))
      return std::unexpected(transport(fmt::format("redirect to \"{}\": not an address", o.location)));
    // Worked out before the next round to compare servers. The key holds scheme, host and port, so
    // moving from http to https on one host also drops Authorization, for all later hops.
    auto nextTarget = targetOf(next.buffer());
    if (!nextTarget) return std::unexpected(nextTarget.error());
    // As browsers do: a form posted and redirected is fetched, not posted again.
    unsigned status = o.reply->status;
    // A PUT answered with 301 or 302 stays a PUT, and 307 and 308 keep method and body.
    if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
      method = "GET";
      current.body = {};
    }
    // Credentials meant for one server are not handed to another.
    if (nextTarget->endpoint.Key() != target->endpoint.Key())
      std::erase_if(current.headers, [](const auto& h) { return boost::algorithm::iequals(h.first, "Authorization"); });
    url = std::string(next.buffer());
  }
}

}  // namespace httpclient
