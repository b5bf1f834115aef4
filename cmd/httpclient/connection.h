#pragma once
// One connection to a server, plain or TLS, and the pool that keeps idle ones.
//
// A connection brings its own io_context, run only by the thread that holds
// the connection, so a request is one thread's plain sequence of waits however
// many threads send at once.

#include "httpclient/client.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <memory>
#include <optional>
#include <string>

namespace httpclient {

namespace net = boost::asio;
namespace beast = boost::beast;

using Clock = std::chrono::steady_clock;

// Where a connection goes: what tells two servers apart.
struct Endpoint {
  bool tls = false;
  std::string host;  // as a name or an address, without brackets
  std::string port;
  std::string Key() const { return (tls ? "https://" : "http://") + host + ":" + port; }
};

struct Connection {
  explicit Connection(Endpoint to) : endpoint(std::move(to)) {}

  Endpoint endpoint;
  net::io_context ioc;
  std::optional<beast::tcp_stream> plain;
  std::optional<net::ssl::stream<beast::tcp_stream>> tls;
  beast::flat_buffer buffer;  // what was read past a reply
  Clock::time_point idleSince{};

  beast::tcp_stream& Lowest() { return tls ? tls->next_layer() : *plain; }
  // Runs f with whichever stream this connection has.
  template <class F>
  decltype(auto) With(F&& f) {
    return tls ? f(*tls) : f(*plain);
  }
};

// Runs the asynchronous operation start begins on ioc to its end; its error.
template <class Start>
beast::error_code Run(net::io_context& ioc, Start&& start) {
  beast::error_code result = net::error::would_block;
  start([&result](beast::error_code ec, auto&&...) { result = ec; });
  ioc.restart();
  ioc.run();
  return result;
}

// A new connection, reached and, for https, with its handshake done.
std::expected<std::unique_ptr<Connection>, Error> Open(const Endpoint& to, const Limits& limits);

// An idle connection to that server that still looks open, or none.
std::unique_ptr<Connection> TakeIdle(const Endpoint& to);
// Keeps a connection whose last reply was read to its end.
void PutIdle(std::unique_ptr<Connection> c);

}  // namespace httpclient
