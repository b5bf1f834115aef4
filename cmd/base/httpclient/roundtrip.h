#pragma once
// A request and its reply on one connection, the same for plain and TLS.

#include "base/httpclient/connection.h"

#include <fmt/format.h>
#include <boost/beast/http.hpp>

#include <array>
#include <optional>
#include <sstream>

namespace apiserver::httpclient {

inline bool IsRedirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Whether a read error only says that the server ended the body by closing
// without TLS's goodbye, as some do. The TLS side says so for its streams.
template <class Stream>
bool ClosedWithoutGoodbye(const beast::error_code&) {
  return false;
}

// The request on an open connection and its reply. The body goes to the sink,
// to the reply when there is none, and nowhere for a redirect to be followed.
template <class Stream>
Outcome RoundTrip(Connection<Stream>& c, const Request& r, const Target& t, const Limits& limits, const BodySink& sink,
                  bool followRedirect) {
  namespace http = beast::http;
  http::request<http::span_body<const char>> req;
  req.version(11);
  if (auto verb = http::string_to_verb(r.method); verb != http::verb::unknown)
    req.method(verb);
  else
    req.method_string(r.method);
  req.target(t.path);
  req.set(http::field::host, t.hostHeader);
  for (const auto& [name, value] : r.headers) req.set(name, value);
  req.body() = {r.body.data(), r.body.size()};
  if (!r.body.empty() || req.method() == http::verb::post || req.method() == http::verb::put ||
      req.method() == http::verb::patch)
    req.content_length(r.body.size());

  const auto start = Clock::now();
  std::string stepTimeout;
  // Sets how long the next step may take; false when the reply's time is up.
  auto arm = [&] {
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
    Error e{Failure::Transport, fmt::format("{}: {}", doing, ec.message())};
    if (Abandoned(ec, limits.stop)) e = CancelledError();
    if (ec == beast::error::timeout) e = {Failure::Timeout, stepTimeout};
    if (ec == http::error::end_of_stream || ec == net::error::eof) e.text = "server closed the connection";
    return Outcome{.reply = std::unexpected(std::move(e)), .answeredNothing = nothing};
  };
  auto outOfTime = [&] { return Outcome{.reply = std::unexpected(Error{Failure::Timeout, stepTimeout})}; };

  if (!arm()) return outOfTime();
  beast::error_code ec = Run(c.ioc, limits.stop, [&](auto done) { http::async_write(c.stream, req, done); });
  if (ec) return failed(ec, "write", true);

  std::optional<http::response_parser<http::buffer_body>> parser;
  do {  // an interim reply (1xx) is followed by the real one
    parser.emplace();
    parser->body_limit(boost::none);
    if (!arm()) return outOfTime();
    ec = Run(c.ioc, limits.stop, [&](auto done) { http::async_read_header(c.stream, c.buffer, *parser, done); });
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
  const bool discard = followRedirect && IsRedirect(reply.status) && head.count(http::field::location) != 0;
  if (discard) o.location = std::string(head[http::field::location]);

  std::array<char, 16384> buffer;
  bool endedByClose = false;
  while (!parser->is_done()) {
    parser->get().body().data = buffer.data();
    parser->get().body().size = buffer.size();
    if (!arm()) return outOfTime();
    ec = Run(c.ioc, limits.stop, [&](auto done) { http::async_read(c.stream, c.buffer, *parser, done); });
    if (ec == http::error::need_buffer) ec = {};
    if (ClosedWithoutGoodbye<Stream>(ec) && parser->need_eof()) {
      ec = {};
      parser->put_eof(ec);
      endedByClose = true;
    }
    std::string_view piece(buffer.data(), buffer.size() - parser->get().body().size);
    if (!piece.empty() && !discard) {
      if (sink) {
        if (!sink(piece))
          return Outcome{.reply = std::unexpected(Error{Failure::Refused, "body refused by its receiver"})};
      } else if (reply.body.size() + piece.size() > kMaxBody) {
        return Outcome{
            .reply = std::unexpected(Error{Failure::Transport, fmt::format("reply larger than {} bytes", kMaxBody)})};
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

// One request on an idle connection from the pool or a new one from open.
template <class Stream, class Open>
Outcome SendOn(IdlePool<Connection<Stream>>& pool, Open&& open, const Request& r, const Target& t, const Limits& limits,
               const BodySink& sink, bool followRedirect) {
  auto c = pool.Take(t.endpoint);
  bool reused = c != nullptr;
  for (;;) {
    if (!c) {
      std::expected<std::unique_ptr<Connection<Stream>>, Error> opened = open(t.endpoint, limits);
      if (!opened) return Outcome{.reply = std::unexpected(opened.error())};
      c = std::move(*opened);
    }
    auto o = RoundTrip(*c, r, t, limits, sink, followRedirect);
    // A kept connection the server closed meanwhile: once more on a new one.
    if (!o.reply && reused && o.answeredNothing && o.reply.error().kind == Failure::Transport) {
      c.reset();
      reused = false;
      continue;
    }
    if (o.reply && o.reusable) pool.Put(std::move(c));
    return o;
  }
}

}  // namespace apiserver::httpclient
