#pragma once
// One WebSocket connection after the upgrade: reads the client's messages for
// its route's handler and writes the frames the hub sends, one write in flight,
// the rest queued up to a bound. Everything it does with the stream runs on its
// connection's thread.
// A client is pinged when it has been silent for a while and dropped when it
// stays silent; what it may send is kept small, since nothing reads it.

#include "http/connectionslots.h"
#include "http/servercore.h"
#include "http/upgradesocket.h"
#include "tasks/hub/hub.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <utility>

namespace apiserver::http {

class WebSocketSession : public hub::WebSocketClient, public std::enable_shared_from_this<WebSocketSession> {
 public:
  // slot: the connection's place, kept for the session's life.
  WebSocketSession(boost::asio::ip::tcp::socket&& socket, ServerCore& core, const WebSocketHandler& handler,
                   ConnectionSlot slot);
  ~WebSocketSession() override;

  // Completes the upgrade that req asked for.
  void Accept(boost::beast::http::request<boost::beast::http::string_body> req);

  void SendText(std::shared_ptr<const std::string> frame, hub::WriteDone done) override;
  bool IsOpen() const override { return open_.load(); }
  void Close() override;
  // Ends the connection with the closing handshake, code 1001 "going away":
  // the station is stopping. A frame still being written is cut short.
  void GoAway();
  std::string Name() const override { return name_; }

 private:
  // A queued frame. Its writer hears the outcome exactly once, "connection
  // closed" when the frame is dropped unwritten (the server stopping).
  struct Pending {
    Pending(std::shared_ptr<const std::string> f, hub::WriteDone d) : frame(std::move(f)), done(std::move(d)) {}
    Pending(Pending&& o) noexcept : frame(std::move(o.frame)), done(std::exchange(o.done, nullptr)) {}
    Pending& operator=(Pending&&) = delete;
    ~Pending() { Finish(errors::Fail("connection closed")); }
    void Finish(errors::Status outcome) {
      if (auto d = std::exchange(done, nullptr)) d(std::move(outcome));
    }
    std::shared_ptr<const std::string> frame;
    hub::WriteDone done;
  };

  void onAccept(boost::beast::error_code ec);
  void doRead();
  void onRead(boost::beast::error_code ec);
  void enqueue(Pending p);
  void doWrite();
  void onWrite(boost::beast::error_code ec);

  boost::beast::websocket::stream<UpgradeSocket> ws_;
  ServerCore& core_;
  const WebSocketHandler& handler_;
  ConnectionSlot slot_;
  boost::beast::http::request<boost::beast::http::string_body> req_;  // until the handshake is written
  boost::beast::flat_buffer buffer_;
  std::deque<Pending> queue_;  // the front one is being written while writing_; bounded
  bool writing_ = false;
  bool ended_ = false;
  std::atomic<bool> open_{false};
  std::string name_;
};

}  // namespace apiserver::http
