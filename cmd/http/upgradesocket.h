#pragma once
// The TCP socket under a WebSocket session. Beast's upgrade reply always names
// its own Server; the station sends no Server header on any reply, so the one
// write that carries the upgrade reply goes out without that line.

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <memory>
#include <string>
#include <utility>

namespace apiserver::http {

// Removes the "Server: ..." line from a reply head; the rest is left as it is.
void EraseServerHeader(std::string& head);

class UpgradeSocket {
 public:
  using next_layer_type = boost::asio::ip::tcp::socket;
  using executor_type = next_layer_type::executor_type;

  explicit UpgradeSocket(next_layer_type&& socket) : socket_(std::move(socket)) {}

  executor_type get_executor() noexcept { return socket_.get_executor(); }
  next_layer_type& next_layer() noexcept { return socket_; }
  const next_layer_type& next_layer() const noexcept { return socket_; }

  template <class MutableBuffers, class Handler>
  void async_read_some(const MutableBuffers& buffers, Handler&& handler) {
    socket_.async_read_some(buffers, std::forward<Handler>(handler));
  }

  template <class ConstBuffers, class Handler>
  void async_write_some(const ConstBuffers& buffers, Handler&& handler) {
    if (!upgradeReplyPending_) return socket_.async_write_some(buffers, std::forward<Handler>(handler));
    upgradeReplyPending_ = false;
    // Beast hands over the whole reply head in one write; it reports the
    // length it gave, not the length that went out.
    const std::size_t given = boost::asio::buffer_size(buffers);
    auto head = std::make_shared<std::string>(given, '\0');
    boost::asio::buffer_copy(boost::asio::buffer(*head), buffers);
    EraseServerHeader(*head);
    auto executor = boost::asio::get_associated_executor(handler, socket_.get_executor());
    boost::asio::async_write(
        socket_, boost::asio::buffer(*head),
        boost::asio::bind_executor(executor, [head, given, h = std::forward<Handler>(handler)](
                                                 boost::system::error_code ec, std::size_t) mutable {
          std::move(h)(ec, ec ? std::size_t{0} : given);
        }));
  }

 private:
  next_layer_type socket_;
  bool upgradeReplyPending_ = true;
};

// How a WebSocket stream over this socket ends: as over the TCP socket itself.
inline void teardown(boost::beast::role_type role, UpgradeSocket& s, boost::system::error_code& ec) {
  boost::beast::websocket::teardown(role, s.next_layer(), ec);
}

template <class Handler>
void async_teardown(boost::beast::role_type role, UpgradeSocket& s, Handler&& handler) {
  boost::beast::websocket::async_teardown(role, s.next_layer(), std::forward<Handler>(handler));
}

}  // namespace apiserver::http
