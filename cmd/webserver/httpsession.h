#pragma once
// One HTTP/1.1 connection: reads requests, finds their route, writes replies.
// The session only moves bytes; replies come from the router, the static
// mounts and the handlers. Everything it does runs on the connection's strand.

#include "webserver/reply.h"
#include "webserver/servercore.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <memory>
#include <optional>

namespace webserver {

inline constexpr std::size_t kHeaderLimit = 4096;
inline constexpr std::uint64_t kBodyLimit = 4u << 20;

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(StrandSocket&& socket, ServerCore& core);
  void Start();

 private:
  void doRead();
  void onHeader(boost::beast::error_code ec);
  void onBody(boost::beast::error_code ec);
  void onReadFailed(boost::beast::error_code ec);
  void onRequest();
  bool serveStatic(const RouteMatch& match, bool headOnly);
  void runHandler(const RouteMatch& match, Method method, std::string_view path, bool headOnly);
  void upgrade(const RouteMatch& match, Method method, bool headOnly);

  void send(Reply reply);
  void doWrite(bool first);
  void onWrite(boost::beast::error_code ec);
  void closeGracefully();
  void drain();

  StrandSocket socket_;
  ServerCore& core_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;

  Reply reply_;
  std::string head_;
  std::unique_ptr<char[]> chunk_;  // a streamed file's current piece
  std::size_t chunkSize_ = 0;
  bool close_ = false;
  bool keepAliveHeader_ = false;
  std::optional<boost::asio::basic_waitable_timer<std::chrono::steady_clock,
                                                  boost::asio::wait_traits<std::chrono::steady_clock>, Strand>>
      lingerTimer_;
  std::size_t drained_ = 0;
};

}  // namespace webserver
