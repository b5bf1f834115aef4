/*
 * Looks up a host and connects the stream to it, with both steps sharing the single connect limit.
 * A stop by the caller is reported as Cancelled, ahead of other errors.
 */
#include "base/httpclient/connection.h"

#include <fmt/format.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace apiserver::httpclient {

std::expected<void, Error> Connect(net::io_context& ioc, beast::tcp_stream& stream, const Endpoint& to,
                                   const Limits& limits) {
  using tcp = net::ip::tcp;
  auto start = Clock::now();
  auto tooLong = [&] {
    return std::unexpected(
        Error{Failure::Timeout, fmt::format("connection not made within {} ms", limits.connect.count())});
  };
  tcp::resolver resolver(ioc);
  beast::error_code ec;
  // Name lookup blocks without a limit of its own; its time counts against connecting.
  auto found = resolver.resolve(to.host, to.port, ec);
  // A stop that came during the blocking lookup takes effect only here.
  if (limits.stop.stop_requested()) return std::unexpected(CancelledError());
  if (ec) return std::unexpected(Error{Failure::Transport, fmt::format("lookup {}: {}", to.host, ec.message())});
  // With a limit of 30000 ms and a lookup of 12000 ms, 18000 ms remain for connecting; with none
  // left, no connection is tried.
  auto left = limits.connect - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  if (left <= std::chrono::milliseconds::zero()) return tooLong();

  stream.expires_after(left);
  ec = Run(ioc, limits.stop, [&](auto done) { stream.async_connect(found, done); });
  if (Abandoned(ec, limits.stop)) return std::unexpected(CancelledError());
  if (ec == beast::error::timeout) return tooLong();
  if (ec)
    return std::unexpected(Error{Failure::Transport, fmt::format("connect {}:{}: {}", to.host, to.port, ec.message())});
  // Sends small writes without delay; ec is not read afterwards, so failing to set this does not
  // fail the connection.
  stream.socket().set_option(tcp::no_delay(true), ec);
  return {};
}

}  // namespace apiserver::httpclient
