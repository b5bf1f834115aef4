#pragma once
// One HTTP/1.1 connection: reads requests, finds their route, writes replies.
// The session only moves bytes; replies come from the router, the static
// mounts and the handlers. Everything it does runs on the connection's thread.
//
// Every phase has a deadline (limits.h): the first request head, a body, the
// next request on a kept-alive connection, and each piece of a reply. A
// connection that misses one is closed. While it waits for its client, a new
// connection may take its place (connectionslots.h).

#include "http/connectionslots.h"
#include "http/limits.h"
#include "http/reply.h"
#include "http/servercore.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace apiserver::http {

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  // client: the peer's IPv4 address in host order.
  HttpSession(ConnectionSocket&& socket, ServerCore& core, ConnectionSlot slot, std::uint32_t client);
  void Start();

 private:
  using Clock = std::chrono::steady_clock;
  using Timer = boost::asio::basic_waitable_timer<Clock, boost::asio::wait_traits<Clock>, Executor>;

  void awaitRequest();
  void doRead();
  void onHeader(boost::beast::error_code ec);
  void readBody();
  void onBody(boost::beast::error_code ec);
  void onReadFailed(boost::beast::error_code ec);
  void refuse(std::optional<Reply> reply);
  void onRequest();
  bool serveStatic(const RouteMatch& match, bool headOnly);
  void runHandler(const RouteMatch& match, bool headOnly);
  void upgrade(const RouteMatch& match, bool headOnly);

  void send(Reply reply);
  std::string_view memoryBody() const;
  bool bodyLeft() const;
  void doWrite();
  void writeBody();
  void pullPiece();
  void writePiece(Piece piece);
  void onWrite(boost::beast::error_code ec);
  void closeGracefully();
  void drain();
  void stop();

  // sending: the deadline of a write, which ends the connection with a reset.
  void setDeadline(Clock::duration within, bool sending = false);
  void clearDeadline() { deadline_ = Clock::time_point::max(); }
  void armTimer(Clock::time_point at);
  void onTimer(boost::beast::error_code ec);

  // The client's address as text, made once.
  const std::string& peerText();

  ConnectionSocket socket_;
  ServerCore& core_;
  ConnectionSlot slot_;
  std::uint32_t client_;
  std::string peer_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;

  // The request being served, from its head on.
  Method method_ = Method::Get;
  std::string_view path_;  // into the parser's target
  std::vector<RouteMatch> matches_;

  Reply reply_;
  // The reply as Beast writes it: its head, and each piece of its body in turn.
  std::optional<boost::beast::http::response<boost::beast::http::buffer_body>> response_;
  std::optional<boost::beast::http::response_serializer<boost::beast::http::buffer_body>> serializer_;
  std::unique_ptr<char[]> chunk_;  // a file's current piece
  bool close_ = false;
  bool keepAliveHeader_ = false;
  bool http10_ = false;
  // A streamed body's current piece, made on the handler pool while nothing
  // else touches it.
  std::string piece_;
  bool streamDone_ = false;
  std::size_t drained_ = 0;
  std::size_t bodySent_ = 0;  // of a body held in memory

  // One timer serves every deadline: moving a deadline later only changes
  // deadline_, and the timer, when it fires early, waits again for the rest.
  Timer timer_;
  Clock::time_point deadline_ = Clock::time_point::max();
  Clock::time_point timerAt_{};
  bool timerArmed_ = false;
  bool sending_ = false;
};

}  // namespace apiserver::http
