/*
 * Runs one WebSocket connection from the handshake to its end. Accept leads to onAccept, which has
 * onOpen run through core_.handlers and starts the read loop afterwards; onRead delivers a message
 * and reads again until an error ends the session. Outgoing frames are posted to the socket's
 * executor and wait in queue_, whose front is the one being written. The pending callbacks hold
 * shared pointers to the session, so it lives until the last of them is done.
 */
#include "http/websocketsession.h"

#include "http/limits.h"
#include "http/reply.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>

#include <algorithm>

namespace apiserver::http {

namespace net = boost::asio;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using boost::beast::error_code;

WebSocketSession::WebSocketSession(net::ip::tcp::socket&& socket, ServerCore& core, const WebSocketHandler& handler,
                                   ConnectionSlot slot)
    : ws_(UpgradeSocket(std::move(socket))), core_(core), handler_(handler), slot_(std::move(slot)) {
  error_code ec;
  auto peer = ws_.next_layer().next_layer().remote_endpoint(ec);
  if (!ec) name_ = peer.address().to_string() + ":" + std::to_string(peer.port());
  std::lock_guard lock(core_.wsMu);
  ++core_.webSocketsAlive;
}

WebSocketSession::~WebSocketSession() {
  std::lock_guard lock(core_.wsMu);
  --core_.webSocketsAlive;
  core_.wsGone.notify_all();
}

void WebSocketSession::Accept(http::request<http::string_body> req) {
  {
    std::lock_guard lock(core_.wsMu);
    // The list holds weak pointers and keeps no session alive; dead ones are swept at each new
    // connection. weak_from_this needs a shared_ptr that already owns the session, so this cannot
    // move into the constructor.
    std::erase_if(core_.webSockets, [](const auto& w) { return w.expired(); });
    core_.webSockets.push_back(weak_from_this());
  }
  // Kept in a member because async_accept refers to the request until it completes; onAccept then
  // frees it.
  req_ = std::move(req);
  ws_.set_option(
      websocket::stream_base::decorator([](websocket::response_type& res) { res.set(http::field::date, HttpDate()); }));
  ws_.read_message_max(kWebSocketReadLimit);
  websocket::stream_base::timeout bounds{};
  bounds.handshake_timeout = core_.deadlines.webSocketHandshake;
  bounds.idle_timeout = core_.deadlines.webSocketIdle;
  bounds.keep_alive_pings = true;
  ws_.set_option(bounds);
  net::dispatch(ws_.get_executor(), [self = shared_from_this()] {
    self->ws_.async_accept(self->req_, [self](error_code ec) { self->onAccept(ec); });
  });
}

void WebSocketSession::onAccept(error_code ec) {
  req_ = {};
  if (ec) {
    // The handshake failed: the client never joined, so there is nobody to tell.
    boost::beast::get_lowest_layer(ws_).close(ec);
    return;
  }
  open_ = true;
  // Joining may wait for a broadcast to finish; reading starts only once joined.
  core_.handlers.Post([self = shared_from_this()] {
    if (self->handler_.onOpen) self->handler_.onOpen(self);
    net::post(self->ws_.get_executor(), [self] { self->doRead(); });
  });
}

void WebSocketSession::doRead() {
  ws_.async_read(buffer_, [self = shared_from_this()](error_code ec, std::size_t) { self->onRead(ec); });
}

void WebSocketSession::onRead(error_code ec) {
  if (!ec) {
    if (handler_.onMessage) {
      auto data = buffer_.data();
      // The handler gets a view into buffer_ that ends with the consume below, so it must copy
      // what it wants to keep. 1 marks text and 2 binary.
      handler_.onMessage(ws_.got_text() ? 1 : 2, std::string_view(static_cast<const char*>(data.data()), data.size()));
    }
    buffer_.consume(buffer_.size());
    return doRead();
  }
  // The client closed, the network dropped it, or we closed it.
  open_ = false;
  ended_ = true;
  // A frame being written stays at the front, because async_write still reads from it and onWrite
  // will finish and remove it. The others are told now that they failed.
  for (std::size_t i = writing_ ? 1 : 0; i < queue_.size(); ++i)
    queue_[i].Finish(errors::Fail(error_code(net::error::not_connected).message()));
  while (queue_.size() > (writing_ ? 1u : 0u)) queue_.pop_back();
  boost::beast::get_lowest_layer(ws_).close(ec);
  // Reading began after onOpen had returned, so onClose cannot overtake it.
  core_.handlers.Post([self = shared_from_this()] {
    if (self->handler_.onClose) self->handler_.onClose(self);
  });
}

void WebSocketSession::SendText(std::shared_ptr<const std::string> frame, hub::WriteDone done) {
  // On a closed session done runs right here, on the caller's thread; otherwise it is called later
  // from the socket's executor.
  if (!open_) return done(errors::Fail("connection closed"));
  net::post(ws_.get_executor(), [self = shared_from_this(), p = Pending(std::move(frame), std::move(done))]() mutable {
    self->enqueue(std::move(p));
  });
}

void WebSocketSession::Close() {
  open_ = false;
  net::post(ws_.get_executor(), [self = shared_from_this()] {
    error_code ignored;
    auto& socket = boost::beast::get_lowest_layer(self->ws_);
    socket.shutdown(net::ip::tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  });
}

void WebSocketSession::GoAway() {
  open_ = false;
  net::post(ws_.get_executor(), [self = shared_from_this()] {
    auto drop = [self] {
      error_code ignored;
      auto& socket = boost::beast::get_lowest_layer(self->ws_);
      socket.shutdown(net::ip::tcp::socket::shutdown_both, ignored);
      socket.close(ignored);
    };
    // One write at a time: a frame on its way leaves no room for the close.
    if (self->ended_ || self->writing_ || !self->ws_.is_open()) return drop();
    // drop may run twice, after the close and from the timer; the second run finds a closed socket
    // and ignores the errors.
    self->ws_.async_close(boost::beast::websocket::close_code::going_away, [drop](error_code) { drop(); });
    // A client that does not answer the close is not waited for.
    auto timer = std::make_shared<net::steady_timer>(self->ws_.get_executor(), std::chrono::seconds(1));
    timer->async_wait([timer, drop](error_code) { drop(); });
  });
}

void WebSocketSession::enqueue(Pending p) {
  if (ended_ || !open_) return p.Finish(errors::Fail(error_code(net::error::not_connected).message()));
  // The frame being written counts too: with a limit of 2, sizes 0, 1 and 2 still accept, so two
  // frames can wait behind it.
  if (queue_.size() > kWebSocketQueueLimit) return p.Finish(errors::Fail("client too slow: write queue full"));
  queue_.push_back(std::move(p));
  if (!writing_) doWrite();
}

void WebSocketSession::doWrite() {
  writing_ = true;
  ws_.text(true);
  ws_.async_write(net::buffer(*queue_.front().frame),
                  [self = shared_from_this()](error_code ec, std::size_t) { self->onWrite(ec); });
}

void WebSocketSession::onWrite(error_code ec) {
  writing_ = false;
  auto outcome = [&]() -> errors::Status {
    if (ec) return errors::Fail(ec.message());
    return {};
  };
  queue_.front().Finish(outcome());
  queue_.pop_front();
  if (ec) {
    // One failed write fails the waiting frames with the same error. onClose is not posted here;
    // that is left to onRead.
    for (auto& p : queue_) p.Finish(outcome());
    queue_.clear();
    return;
  }
  if (!queue_.empty()) doWrite();
}

}  // namespace apiserver::http
