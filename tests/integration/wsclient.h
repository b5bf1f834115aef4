#pragma once
// A WebSocket client for tests: blocking writes, reads with a time limit.

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <optional>
#include <string>

namespace wsclient {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using net::ip::tcp;

class Client {
 public:
  // receiveBuffer: a small SO_RCVBUF makes a client that stops reading stall the server quickly.
  explicit Client(unsigned short port, std::string target = "/ws/notifier", int receiveBuffer = 0) : ws_(ioc_) {
    auto& socket = ws_.next_layer();
    socket.open(tcp::v4());
    if (receiveBuffer > 0) socket.set_option(net::socket_base::receive_buffer_size(receiveBuffer));
    socket.connect({net::ip::make_address("127.0.0.1"), port});
    ws_.handshake(handshake_, "127.0.0.1", target);
  }

  const websocket::response_type& Handshake() const { return handshake_; }

  void Send(const std::string& text) {
    ws_.text(true);
    ws_.write(net::buffer(text));
  }
  void SendBinary(const std::string& bytes) {
    ws_.binary(true);
    ws_.write(net::buffer(bytes));
  }

  // The next message, or none when none arrives in time or the connection
  // ended. After a timeout the client is no longer usable.
  std::optional<std::string> Read(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    bool timedOut = false;
    return read(timeout, timedOut);
  }

  // True when the server ends the connection within timeout, whatever it sent before.
  bool EndsWithin(std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (true) {
      bool timedOut = false;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      if (!read(left, timedOut)) return !timedOut;
    }
  }

  // With the closing handshake.
  void Close() {
    beast::error_code ignored;
    ws_.close(websocket::close_code::normal, ignored);
  }
  // Without it, as when the network drops.
  void Drop() {
    beast::error_code ignored;
    ws_.next_layer().close(ignored);
  }
  tcp::socket& Socket() { return ws_.next_layer(); }
  // Why the last read that finished in time gave no message.
  beast::error_code LastError() const { return lastError_; }
  // The code of the server's close frame; 0 when none came.
  unsigned CloseCode() const { return ws_.reason().code; }

 private:
  std::optional<std::string> read(std::chrono::milliseconds timeout, bool& timedOut) {
    beast::flat_buffer buffer;
    bool done = false;
    beast::error_code ec;
    ws_.async_read(buffer, [&](beast::error_code e, std::size_t) {
      ec = e;
      done = true;
    });
    ioc_.restart();
    ioc_.run_for(timeout);
    if (!done) {
      timedOut = true;
      beast::error_code ignored;
      ws_.next_layer().cancel(ignored);
      ioc_.restart();
      ioc_.run();
      return std::nullopt;
    }
    lastError_ = ec;
    if (ec) return std::nullopt;
    return beast::buffers_to_string(buffer.data());
  }

  net::io_context ioc_;
  websocket::stream<tcp::socket> ws_;
  websocket::response_type handshake_;
  beast::error_code lastError_;
};

}  // namespace wsclient
