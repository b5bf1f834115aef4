/*
 * Drives a Beast WebSocket stream from the calling thread, running its I/O context only for reads.
 * The constructor connects and completes the handshake, and throws if either fails, so a
 * constructed client is ready to use. Read and EndsWithin share one timed read, while writes and
 * the closing handshake block without a limit of their own.
 */
#include "wsclient.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

namespace wsclient {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using net::ip::tcp;

struct Client::Connection {
  // timedOut tells a read that ran out of time from one that ended the connection.
  std::optional<std::string> read(std::chrono::milliseconds timeout, bool& timedOut) {
    beast::flat_buffer buffer;
    bool done = false;
    beast::error_code ec;
    ws.async_read(buffer, [&](beast::error_code e, std::size_t) {
      ec = e;
      done = true;
    });
    // A context that ran out of work stays stopped, and run_for would return at once without this
    // restart.
    ioc.restart();
    ioc.run_for(timeout);
    if (!done) {
      timedOut = true;
      beast::error_code ignored;
      // The pending handler writes to locals of this call, so the read is cancelled and the
      // context run until the handler has finished. Returning earlier would leave it with dangling
      // references.
      ws.next_layer().cancel(ignored);
      ioc.restart();
      ioc.run();
      return std::nullopt;
    }
    lastError = ec;
    if (ec) return std::nullopt;
    return beast::buffers_to_string(buffer.data());
  }

  // Declared before ws, so it is destroyed after the stream that uses it.
  net::io_context ioc;
  websocket::stream<tcp::socket> ws{ioc};
  websocket::response_type handshake;
  beast::error_code lastError;
};

Client::Client(unsigned short port, std::string target, int receiveBuffer, const char* from)
    : c_(std::make_unique<Connection>()) {
  auto& socket = c_->ws.next_layer();
  socket.open(tcp::v4());
  // Set before connecting, because TCP agrees on window scaling during the connection's opening.
  if (receiveBuffer > 0) socket.set_option(net::socket_base::receive_buffer_size(receiveBuffer));
  if (from != nullptr) socket.bind({net::ip::make_address(from), 0});
  socket.connect({net::ip::make_address("127.0.0.1"), port});
  c_->ws.handshake(c_->handshake, "127.0.0.1", target);
}

Client::~Client() = default;

bool Client::HandshakeHas(std::string_view field) const { return c_->handshake.count(field) > 0; }

void Client::Send(const std::string& text) {
  c_->ws.text(true);
  c_->ws.write(net::buffer(text));
}

void Client::SendBinary(const std::string& bytes) {
  c_->ws.binary(true);
  c_->ws.write(net::buffer(bytes));
}

void Client::WriteRaw(std::string_view bytes) { net::write(c_->ws.next_layer(), net::buffer(bytes)); }

std::optional<std::string> Client::Read(std::chrono::milliseconds timeout) {
  bool timedOut = false;
  return c_->read(timeout, timedOut);
}

bool Client::EndsWithin(std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (true) {
    bool timedOut = false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // A message that arrives only uses up part of the time left, and the loop reads on. An error
    // means the connection ended, a timeout that it did not.
    if (!c_->read(left, timedOut)) return !timedOut;
  }
}

void Client::Close() {
  beast::error_code ignored;
  c_->ws.close(websocket::close_code::normal, ignored);
}

void Client::Drop() {
  beast::error_code ignored;
  c_->ws.next_layer().close(ignored);
}

unsigned Client::CloseCode() const { return c_->ws.reason().code; }

std::string Client::LastError() const { return c_->lastError.message(); }

int Client::NativeHandle() { return c_->ws.next_layer().native_handle(); }

}  // namespace wsclient
