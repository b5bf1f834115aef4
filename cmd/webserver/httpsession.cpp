/*
 * Carries one client connection through its HTTP requests, one at a time: read the header and
 * body, find the route, write the reply, then read again or close. Each pending asynchronous step
 * holds a shared pointer to the session, which keeps it alive. Handlers run on core_.handlers and
 * post their reply back to the socket's executor, where the session's fields are used. reply_,
 * head_ and chunk_ must not change while a write that refers to them is under way. A WebSocket
 * route takes the socket over and ends the session's part.
 */
#include "webserver/httpsession.h"

#include "logging/log.h"
#include "webserver/websocketsession.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <exception>

namespace webserver {

namespace net = boost::asio;
namespace http = boost::beast::http;
using boost::beast::error_code;

namespace {

// 64 << 10 = 65536 bytes, the size of the one buffer that file replies and draining share.
constexpr std::size_t kChunk = 64u << 10;
// After refusing a request, what the client still sends is read and dropped so
// that our reply is not lost to a reset; but not forever.
constexpr std::size_t kDrainLimit = 2 * kBodyLimit;
constexpr auto kLinger = std::chrono::seconds(2);

// Setting bit 0x20 folds the case of ASCII letters: 'C' (0x43) and 'c' (0x63) both become 0x63.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
  return true;
}

bool mayHaveBody(unsigned status) { return status >= 200 && status != 204 && status != 304; }

// Compares the addresses of the error categories, which tells errors of the HTTP parser from those
// of the socket.
bool isHttpError(const error_code& ec) {
  return &ec.category() == &http::make_error_code(http::error::bad_method).category();
}

// What the WebSocket layer would refuse with a reply of its own is refused here
// as any other non-upgrade: with 426.
bool isValidUpgrade(const http::request<http::string_body>& req) {
  return boost::beast::websocket::is_upgrade(req) && req.version() == 11 && req.count(http::field::host) > 0 &&
         req[http::field::sec_websocket_key].size() == 24 && req[http::field::sec_websocket_version] == "13";
}

}  // namespace

HttpSession::HttpSession(StrandSocket&& socket, ServerCore& core) : socket_(std::move(socket)), core_(core) {}

void HttpSession::Start() {
  // Moves the first read onto the socket's executor, whatever thread Start is called from.
  net::dispatch(socket_.get_executor(), [self = shared_from_this()] { self->doRead(); });
}

void HttpSession::doRead() {
  // A parser serves one message, so each request gets a new one. buffer_ is kept, as it may
  // already hold the start of the next request.
  parser_.emplace();
  parser_->header_limit(kHeaderLimit);
  parser_->body_limit(kBodyLimit);
  http::async_read_header(socket_, buffer_, *parser_,
                          [self = shared_from_this()](error_code ec, std::size_t) { self->onHeader(ec); });
}

void HttpSession::onHeader(error_code ec) {
  if (ec) return onReadFailed(ec);
  // Done right after the header means that there is no body to read.
  if (parser_->is_done()) return onRequest();
  auto readBody = [self = shared_from_this()] {
    http::async_read(self->socket_, self->buffer_, *self->parser_,
                     [self](error_code ec, std::size_t) { self->onBody(ec); });
  };
  // A client that asks first sends its body only after this interim reply.
  if (equalsIgnoringCase(parser_->get()[http::field::expect], "100-continue")) {
    // The write does not copy its data, so the text is kept in a member until it ends.
    head_ = "HTTP/1.1 100 Continue\r\n\r\n";
    net::async_write(socket_, net::buffer(head_), [self = shared_from_this(), readBody](error_code ec, std::size_t) {
      if (ec) {
        self->socket_.close(ec);
        return;
      }
      readBody();
    });
    return;
  }
  readBody();
}

void HttpSession::onBody(error_code ec) {
  if (ec) return onReadFailed(ec);
  onRequest();
}

void HttpSession::onReadFailed(error_code ec) {
  // After a failed read the start of a next request cannot be found, so the connection closes
  // after the reply.
  close_ = true;
  keepAliveHeader_ = false;
  if (ec == http::error::header_limit) return send(TextReply(431, "Request Header Fields Too Large"));
  if (ec == http::error::body_limit) return send(TextReply(413, "Request Entity Too Large"));
  // These two belong to the HTTP category as well, but mean that the peer stopped sending, so they
  // get no reply.
  if (isHttpError(ec) && ec != http::error::end_of_stream && ec != http::error::partial_message)
    return send(TextReply(400, "Bad Request"));
  // The peer left or the connection broke: nobody to answer.
  socket_.close(ec);
}

void HttpSession::onRequest() {
  auto& req = parser_->get();
  close_ = !req.keep_alive();
  // HTTP/1.0 closes by default, so keeping such a connection open has to be stated in the reply;
  // in 1.1 it is the default.
  keepAliveHeader_ = req.version() == 10 && !close_;
  auto method = ParseMethod(req.method_string());
  if (!method) return send(TextReply(400, "Invalid http method"));
  const bool headOnly = *method == Method::Head;
  // A view into the parser's request: it is copied for the handler and must not be used after the
  // next doRead.
  const std::string_view path = PathOf(req.target());

  for (const auto& match : core_.app.Match(*method, path)) {
    switch (match.route->kind) {
      case Route::Kind::Static:
        if (serveStatic(match, headOnly)) return;
        continue;  // no such file: the next route may have it
      case Route::Kind::WebSocket:
        return upgrade(match, *method, headOnly);
      case Route::Kind::Handler:
        return runHandler(match, *method, path, headOnly);
    }
  }

  std::string body = "Cannot ";
  body += req.method_string();
  body += ' ';
  body += path;
  Reply reply = TextReply(404, std::move(body));
  reply.headOnly = headOnly;
  // The path exists for other methods, so the 404 becomes a 405 that lists them; the body text
  // stays the same.
  if (auto allowed = core_.app.Allowed(path); !allowed.empty()) {
    reply.status = 405;
    reply.extraHeaders = "Allow: " + allowed + "\r\n";
  }
  send(std::move(reply));
}

bool HttpSession::serveStatic(const RouteMatch& match, bool headOnly) {
  auto file = match.route->mount->Open(match.rest, !headOnly);
  if (!file) return false;
  Reply reply;
  reply.contentType = std::string(file->contentType);
  reply.headOnly = headOnly;
  // Either content held in memory is shared with the reply, or the open file is handed over and
  // read in pieces by doWrite.
  if (file->content) {
    reply.shared = std::move(file->content);
  } else {
    reply.file = std::move(file->fd);
    reply.fileLength = file->size;
  }
  send(std::move(reply));
  return true;
}

void HttpSession::runHandler(const RouteMatch& match, Method method, std::string_view path, bool headOnly) {
  auto& req = parser_->get();
  Context ctx;
  ctx.method = std::string(MethodName(method));
  ctx.path = std::string(path);
  // The body is moved and the other values are copied, so the handler works on its own data and
  // not on the parser's.
  ctx.body = std::move(req.body());
  ctx.params = match.params;
  ctx.range = std::string(req[http::field::range]);
  // Points into the route table, which must stay unchanged while the handler is queued or running.
  const Handler* handler = &match.route->handler;
  net::post(core_.handlers, [self = shared_from_this(), handler, ctx = std::move(ctx), headOnly]() mutable {
    try {
      (*handler)(ctx);
    } catch (const std::exception& e) {
      // Handlers report failures as replies; this is a fault, kept from taking the process down.
      logging::Println("handler failed:", ctx.method, ctx.path, e.what());
      // A new Context drops whatever the handler had set before it threw.
      ctx = Context{.status = 500, .reply = "Internal Server Error"};
    } catch (...) {
      logging::Println("handler failed:", ctx.method, ctx.path);
      ctx = Context{.status = 500, .reply = "Internal Server Error"};
    }
    Reply reply = ReplyFromContext(std::move(ctx), headOnly);
    // Back to the socket's executor: send changes fields that must not be touched from a handler
    // thread.
    net::post(self->socket_.get_executor(),
              [self, reply = std::move(reply)]() mutable { self->send(std::move(reply)); });
  });
}

void HttpSession::upgrade(const RouteMatch& match, Method method, bool headOnly) {
  auto& req = parser_->get();
  if (method != Method::Get || !isValidUpgrade(req)) {
    Reply reply = TextReply(426, "Upgrade Required");
    reply.headOnly = headOnly;
    auto version = req[http::field::sec_websocket_version];
    // Names the supported version only to a client that asked for another one, such as 8; a
    // missing version gets the plain 426.
    if (!version.empty() && version != "13") reply.extraHeaders = "Sec-WebSocket-Version: 13\r\n";
    return send(std::move(reply));
  }
  // socket_ is moved from here on, so this session must not read or write again; no further step
  // is started.
  auto ws = std::make_shared<WebSocketSession>(net::ip::tcp::socket(std::move(socket_)), core_, match.route->webSocket);
  ws->Accept(parser_->release());
}

void HttpSession::send(Reply reply) {
  reply_ = std::move(reply);
  if (!mayHaveBody(reply_.status)) reply_.headOnly = true;
  // Made before doWrite, which counts fileLength down while it reads the file.
  head_ = SerializeHead(reply_, close_, keepAliveHeader_);
  doWrite(true);
}

// Writes the head together with the first part of the body. Shared content and a text body go out
// whole; a file goes in pieces of at most kChunk, with onWrite calling again until fileLength is
// 0. A file of 150000 bytes takes three writes of 65536, 65536 and 18928 bytes.
void HttpSession::doWrite(bool first) {
  // A buffer left empty adds nothing to the write, as the first does on later pieces and the
  // second for a head-only reply.
  std::array<net::const_buffer, 2> buffers{};
  if (first) buffers[0] = net::buffer(head_);
  if (!reply_.headOnly) {
    if (reply_.shared) {
      buffers[1] = net::buffer(*reply_.shared);
    } else if (reply_.file) {
      if (!chunk_) chunk_ = std::make_unique<char[]>(kChunk);
      std::size_t want = reply_.fileLength < kChunk ? static_cast<std::size_t>(reply_.fileLength) : kChunk;
      std::size_t got = 0;
      // pread may return less than asked, so it is repeated until the piece is full, the file ends
      // or an error comes.
      while (got < want) {
        ssize_t n =
            ::pread(reply_.file.Get(), chunk_.get() + got, want - got, static_cast<off_t>(reply_.fileOffset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
      // An empty file has want 0 and passes. A short piece is still sent, and the next round finds
      // nothing more and closes.
      if (got == 0 && want > 0) {
        // The file shrank after its length was announced: the reply cannot be completed.
        error_code ignored;
        socket_.close(ignored);
        return;
      }
      reply_.fileOffset += got;
      reply_.fileLength -= got;
      buffers[1] = net::buffer(chunk_.get(), got);
    } else if (first) {
      buffers[1] = net::buffer(reply_.body);
    }
  }
  net::async_write(socket_, buffers, [self = shared_from_this()](error_code ec, std::size_t) { self->onWrite(ec); });
}

void HttpSession::onWrite(error_code ec) {
  if (ec) {
    socket_.close(ec);
    return;
  }
  // Only a file body needs more than one write; the conditions follow the choice doWrite makes.
  if (!reply_.headOnly && !reply_.shared && reply_.file && reply_.fileLength > 0) return doWrite(false);
  // Lets go of the file or shared content now, not when the next request arrives on an idle
  // connection.
  reply_ = Reply{};
  if (close_) return closeGracefully();
  doRead();
}

void HttpSession::closeGracefully() {
  error_code ec;
  // Ends only the sending side: the client sees the end of the reply while its remaining input is
  // still read. The socket closes when the client finishes, kDrainLimit is passed or the timer
  // fires, whichever comes first.
  socket_.shutdown(net::ip::tcp::socket::shutdown_send, ec);
  if (ec) {
    socket_.close(ec);
    return;
  }
  lingerTimer_.emplace(socket_.get_executor());
  lingerTimer_->expires_after(kLinger);
  lingerTimer_->async_wait([self = shared_from_this()](error_code ec) {
    // An error here means that drain cancelled the timer and closes the socket itself.
    if (!ec) self->socket_.close(ec);
  });
  buffer_.consume(buffer_.size());
  drain();
}

void HttpSession::drain() {
  // No write is pending any more, so the file buffer can be reused for the dropped input.
  if (!chunk_) chunk_ = std::make_unique<char[]>(kChunk);
  socket_.async_read_some(net::buffer(chunk_.get(), kChunk), [self = shared_from_this()](error_code ec, std::size_t n) {
    self->drained_ += n;
    // The client closing its side arrives as an error too, which is the usual end of draining.
    if (ec || self->drained_ > kDrainLimit) {
      self->lingerTimer_->cancel();
      self->socket_.close(ec);
      return;
    }
    self->drain();
  });
}

}  // namespace webserver
