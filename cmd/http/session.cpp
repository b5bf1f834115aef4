#include "http/session.h"

#include "base/logging/log.h"
#include "base/support/text.h"
#include "http/staticreply.h"
#include "http/websocketsession.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_cat.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <exception>

namespace apiserver::http {

namespace net = boost::asio;
namespace http = boost::beast::http;
using boost::beast::error_code;

namespace {

constexpr std::size_t kChunk = 64u << 10;
// After refusing a request, what the client still sends is read and dropped so
// that our reply is not lost to a reset; but not forever.
constexpr std::size_t kDrainLimit = 8u << 20;
constexpr auto kLinger = std::chrono::seconds(2);

bool isHttpError(const error_code& ec) {
  return &ec.category() == &http::make_error_code(http::error::bad_method).category();
}

// What the WebSocket layer would refuse with a reply of its own is refused here
// as any other non-upgrade: with 426.
bool isValidUpgrade(const http::request_header<>& req) {
  return boost::beast::websocket::is_upgrade(req) && req.version() == 11 && req.count(http::field::host) > 0 &&
         req[http::field::sec_websocket_key].size() == 24 && req[http::field::sec_websocket_version] == "13";
}

}  // namespace

HttpSession::HttpSession(ConnectionSocket&& socket, ServerCore& core, ConnectionSlot slot, std::uint32_t client)
    : socket_(std::move(socket)),
      core_(core),
      slot_(std::move(slot)),
      client_(client),
      timer_(socket_.get_executor()) {}

void HttpSession::Start() {
  // A new connection may take this one's place while it waits for its client.
  slot_.OnTaken([weak = weak_from_this(), executor = socket_.get_executor()] {
    net::post(executor, [weak] {
      if (auto self = weak.lock()) self->stop();
    });
  });
  net::dispatch(socket_.get_executor(), [self = shared_from_this()] {
    self->setDeadline(self->core_.deadlines.head);
    self->doRead();
  });
}

// The wait for the next request and its head share one deadline: waiting for
// readiness first and timing the head from its first byte cost a quarter of
// the rate of small replies.
void HttpSession::awaitRequest() {
  setDeadline(core_.deadlines.idle);
  doRead();
}

void HttpSession::doRead() {
  slot_.Waiting();
  parser_.emplace();
  parser_->header_limit(kHeaderLimit);
  // Set from the route once the head is read: no limit stands before it, so a
  // length in the head refuses nothing that has no route.
  parser_->body_limit(boost::none);
  http::async_read_header(socket_, buffer_, *parser_,
                          [self = shared_from_this()](error_code ec, std::size_t) { self->onHeader(ec); });
}

void HttpSession::onHeader(error_code ec) {
  if (ec) return onReadFailed(ec);
  clearDeadline();
  auto& req = parser_->get();
  close_ = !req.keep_alive();
  keepAliveHeader_ = req.version() == 10 && !close_;
  http10_ = req.version() == 10;
  method_ = Method::Get;
  auto method = ParseMethod(req.method_string());
  if (!method) return refuse(TextReply(400, "Invalid http method"));
  method_ = *method;
  path_ = PathOf(req.target());
  if (req.count(http::field::host) > 1) return refuse(TextReply(400, "Bad Request"));

  matches_ = core_.app.Match(method_, path_);
  if (const HeadCheck& check = core_.app.Check()) {
    RequestHead head{
        .method = method_,
        .path = path_,
        .acts = ActsOn(matches_),
        .peer = peerText(),
        .field = [&req](std::string_view name) -> std::optional<std::string_view> {
          auto it = req.find(name);
          if (it == req.end()) return std::nullopt;
          return std::string_view(it->value());
        },
    };
    if (auto refusal = check(head)) {
      Reply reply = TextReply(refusal->status, std::string(refusal->text));
      if (refusal->retryAfter.count() > 0)
        reply.headers.emplace_back("Retry-After", std::to_string(refusal->retryAfter.count()));
      return refuse(std::move(reply));
    }
  }

  if (parser_->is_done()) return onRequest();

  // A body follows. Only a handler route that takes one reads it, up to its
  // limit; anything else is answered from the head, the body never read.
  auto handler = std::ranges::find_if(matches_, [](const RouteMatch& m) { return m.route->kind == Route::Kind::Call; });
  const std::uint64_t limit = handler != matches_.end() ? handler->route->bodyLimit : 0;
  const auto length = parser_->content_length();
  // More than any route takes is too large wherever it goes; within that, a
  // path with no route answers as it would without a body (404 or 405).
  if (length && *length > kBodyLimit) return refuse(TextReply(413, "Request Entity Too Large"));
  if (matches_.empty()) return refuse(std::nullopt);
  if (limit == 0 || (length && *length > limit)) return refuse(TextReply(413, "Request Entity Too Large"));
  parser_->body_limit(limit);

  // A client that asks first sends its body only after this interim reply.
  if (support::EqualFold(req[http::field::expect], "100-continue")) {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    net::async_write(socket_, net::buffer(kContinue), [self = shared_from_this()](error_code writeError, std::size_t) {
      if (writeError) return self->stop();
      self->readBody();
    });
    return;
  }
  readBody();
}

void HttpSession::readBody() {
  slot_.Waiting();  // from now: a slow body is taken before a connection that just finished its reply
  setDeadline(core_.deadlines.body);
  http::async_read(socket_, buffer_, *parser_,
                   [self = shared_from_this()](error_code ec, std::size_t) { self->onBody(ec); });
}

void HttpSession::onBody(error_code ec) {
  if (ec) return onReadFailed(ec);
  clearDeadline();
  onRequest();
}

void HttpSession::onReadFailed(error_code ec) {
  close_ = true;
  keepAliveHeader_ = false;
  if (!slot_.Busy()) return stop();
  if (ec == http::error::header_limit) return send(TextReply(431, "Request Header Fields Too Large"));
  if (ec == http::error::body_limit) return send(TextReply(413, "Request Entity Too Large"));
  if (isHttpError(ec) && ec != http::error::end_of_stream && ec != http::error::partial_message)
    return send(TextReply(400, "Bad Request"));
  // The peer left, the connection broke, or a deadline passed: nobody to answer.
  stop();
}

// Answers from the head alone; a body the client still sends is not read, so
// the connection ends after the reply. Without a reply, the routes answer as
// they would without a body (a 404 or 405).
void HttpSession::refuse(std::optional<Reply> reply) {
  if (!slot_.Busy()) return stop();
  if (!parser_->is_done()) {
    close_ = true;
    keepAliveHeader_ = false;
  }
  if (!reply) return onRequest();
  reply->headOnly = method_ == Method::Head;
  send(std::move(*reply));
}

void HttpSession::onRequest() {
  // Its place was taken while the request came in: too late to serve it.
  if (!slot_.Busy()) return stop();
  const auto& req = parser_->get().base();
  const bool headOnly = method_ == Method::Head;
  for (const auto& match : matches_) {
    switch (match.route->kind) {
      case Route::Kind::Static:
        if (serveStatic(match, headOnly)) return;
        continue;  // no such file: the next route may have it
      case Route::Kind::WebSocket:
        return upgrade(match, headOnly);
      case Route::Kind::Call:
        return runHandler(match, headOnly);
    }
  }

  std::string body = "Cannot ";
  body += req.method_string();
  body += ' ';
  body += path_;
  Reply reply = TextReply(404, std::move(body));
  reply.headOnly = headOnly;
  if (auto allowed = core_.app.Allowed(path_); !allowed.empty()) {
    reply.status = 405;
    reply.headers.emplace_back("Allow", std::move(allowed));
  }
  send(std::move(reply));
}

bool HttpSession::serveStatic(const RouteMatch& match, bool headOnly) {
  auto file = match.route->mount->Open(match.rest, !headOnly);
  if (!file) return false;
  const auto& req = parser_->get().base();
  StaticRequest conditions{
      .ifNoneMatch = req[http::field::if_none_match],
      .ifModifiedSince = req[http::field::if_modified_since],
      .acceptEncoding = req[http::field::accept_encoding],
  };
  send(StaticReply(std::move(*file), conditions, headOnly, match.route->mount->Caches().gzip));
  return true;
}

void HttpSession::runHandler(const RouteMatch& match, bool headOnly) {
  auto& req = parser_->get();
  Context ctx;
  ctx.method = std::string(MethodName(method_));
  ctx.path = std::string(path_);
  if (auto mark = req.target().find('?'); mark != boost::core::string_view::npos) {
    auto query = req.target().substr(mark + 1);
    ctx.query.assign(query.data(), query.size());
  }
  ctx.body = std::move(req.body());
  ctx.params = match.params;
  ctx.range = std::string(req[http::field::range]);
  ctx.peer = peerText();
  const Handler* handler = &match.route->handler;
  core_.handlers.Post([self = shared_from_this(), handler, ctx = std::move(ctx), headOnly]() mutable {
    try {
      (*handler)(ctx);
    } catch (const std::exception& e) {
      // Handlers report failures as replies; this is a fault, kept from taking the process down.
      logging::Error("handler failed:", ctx.method, ctx.path, e.what());
      ctx = Context{.status = 500, .reply = "Internal Server Error"};
    } catch (...) {
      logging::Error("handler failed:", ctx.method, ctx.path);
      ctx = Context{.status = 500, .reply = "Internal Server Error"};
    }
    Reply reply = ReplyFromContext(std::move(ctx), headOnly);
    net::post(self->socket_.get_executor(),
              [self, reply = std::move(reply)]() mutable { self->send(std::move(reply)); });
  });
}

void HttpSession::upgrade(const RouteMatch& match, bool headOnly) {
  const auto& req = parser_->get().base();
  if (method_ != Method::Get || !isValidUpgrade(req)) {
    Reply reply = TextReply(426, "Upgrade Required");
    reply.headOnly = headOnly;
    auto version = req[http::field::sec_websocket_version];
    if (!version.empty() && version != "13") reply.headers.emplace_back("Sec-WebSocket-Version", "13");
    return send(std::move(reply));
  }
  clearDeadline();
  timer_.cancel();
  auto ws = std::make_shared<WebSocketSession>(net::ip::tcp::socket(std::move(socket_)), core_, match.route->webSocket,
                                               std::move(slot_));
  ws->Accept(parser_->release());
}

void HttpSession::send(Reply reply) {
  clearDeadline();
  reply_ = std::move(reply);
  if (!MayHaveBody(reply_.status)) reply_.headOnly = true;
  streamDone_ = false;
  bodySent_ = 0;
  if (reply_.stream && http10_) {
    // No chunks for HTTP/1.0: the end of the connection ends the body.
    reply_.untilClose = true;
    close_ = true;
    keepAliveHeader_ = false;
  }
  WriteHead(head_, reply_, close_, keepAliveHeader_);
  headSent_ = false;
  doWrite();
}

std::string_view HttpSession::memoryBody() const {
  return reply_.shared ? std::string_view(*reply_.shared) : std::string_view(reply_.body);
}

bool HttpSession::bodyLeft() const {
  if (reply_.headOnly || reply_.stream) return false;
  if (!reply_.shared && reply_.file) return reply_.fileLength > 0;
  return bodySent_ < memoryBody().size();
}

// One piece of the body at a time, each with its own send deadline, so a
// client that stops reading is found out within one deadline of it. The head
// goes out with the first piece, in one write.
void HttpSession::doWrite() {
  setDeadline(core_.deadlines.send, true);
  // A streamed body follows piece by piece once it is made.
  if (reply_.headOnly || reply_.stream) return writeBody({});
  if (!reply_.shared && reply_.file) {
    if (!chunk_) chunk_ = std::make_unique<char[]>(kChunk);
    std::size_t want = reply_.fileLength < kChunk ? static_cast<std::size_t>(reply_.fileLength) : kChunk;
    std::size_t got = 0;
    while (got < want) {
      ssize_t n =
          ::pread(reply_.file.Get(), chunk_.get() + got, want - got, static_cast<off_t>(reply_.fileOffset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got == 0 && want > 0) {
      // The file shrank after its length was announced: the reply cannot be completed.
      return stop();
    }
    reply_.fileOffset += got;
    reply_.fileLength -= got;
    return writeBody({chunk_.get(), got});
  }
  auto piece = memoryBody().substr(bodySent_, kChunk);
  bodySent_ += piece.size();
  writeBody(piece);
}

void HttpSession::writeBody(std::string_view piece) {
  auto done = [self = shared_from_this()](error_code ec, std::size_t) { self->onWrite(ec); };
  const bool withHead = !headSent_;
  headSent_ = true;
  if (!withHead) return net::async_write(socket_, net::buffer(piece), std::move(done));
  const std::array<net::const_buffer, 2> both{net::buffer(head_), net::buffer(piece)};
  net::async_write(socket_, both, std::move(done));
}

void HttpSession::pullPiece() {
  core_.handlers.Post([self = shared_from_this()] {
    self->piece_.clear();
    Piece piece = Piece::Failed;
    try {
      piece = (*self->reply_.stream)(self->piece_);
    } catch (const std::exception& e) {
      logging::Error("reply failed:", e.what());
    }
    net::post(self->socket_.get_executor(), [self, piece] { self->writePiece(piece); });
  });
}

void HttpSession::writePiece(Piece piece) {
  // Cut short: the client sees a body that never ended, not a whole one.
  if (piece == Piece::Failed) return stop();
  const bool last = piece == Piece::Last;
  if (piece_.empty() && !last) return pullPiece();
  streamDone_ = last;
  setDeadline(core_.deadlines.send, true);
  // The connection's end ends the body: the bytes go as they are.
  if (reply_.untilClose) return writeBody(piece_);
  auto done = [self = shared_from_this()](error_code ec, std::size_t) { self->onWrite(ec); };
  // Framed by Beast: a chunk for the piece, the empty last chunk after the last.
  if (piece_.empty()) return net::async_write(socket_, http::make_chunk_last(), std::move(done));
  auto chunk = http::make_chunk(net::buffer(piece_));
  if (last)
    return net::async_write(socket_, boost::beast::buffers_cat(chunk, http::make_chunk_last()), std::move(done));
  net::async_write(socket_, chunk, std::move(done));
}

void HttpSession::onWrite(error_code ec) {
  if (ec) return stop();
  clearDeadline();  // making a streamed body's next piece is not the client's time
  if (reply_.stream && !reply_.headOnly && !streamDone_) return pullPiece();
  if (bodyLeft()) return doWrite();
  reply_ = Reply{};
  piece_ = std::string();  // a streamed body's buffer goes with it
  if (close_) return closeGracefully();
  // A pipelined request may already be waiting in the buffer.
  if (buffer_.size() > 0) {
    setDeadline(core_.deadlines.head);
    return doRead();
  }
  awaitRequest();
}

void HttpSession::closeGracefully() {
  slot_.Waiting();
  error_code ec;
  socket_.shutdown(net::ip::tcp::socket::shutdown_send, ec);
  if (ec) return stop();
  setDeadline(kLinger);
  buffer_.consume(buffer_.size());
  drain();
}

void HttpSession::drain() {
  if (!chunk_) chunk_ = std::make_unique<char[]>(kChunk);
  socket_.async_read_some(net::buffer(chunk_.get(), kChunk), [self = shared_from_this()](error_code ec, std::size_t n) {
    self->drained_ += n;
    if (ec || self->drained_ > kDrainLimit) return self->stop();
    self->drain();
  });
}

void HttpSession::stop() {
  error_code ignored;
  socket_.close(ignored);
  timer_.cancel();
  clearDeadline();
}

void HttpSession::setDeadline(Clock::duration within, bool sending) {
  deadline_ = Clock::now() + within;
  sending_ = sending;
  if (!timerArmed_ || deadline_ < timerAt_) armTimer(deadline_);
}

void HttpSession::armTimer(Clock::time_point at) {
  timerArmed_ = true;
  timerAt_ = at;
  // Replaces a wait still pending; that one ends as aborted.
  timer_.expires_at(at);
  timer_.async_wait([self = shared_from_this()](error_code ec) { self->onTimer(ec); });
}

void HttpSession::onTimer(error_code ec) {
  if (ec) return;  // replaced by a nearer deadline, or the connection stopped
  timerArmed_ = false;
  if (deadline_ == Clock::time_point::max()) return;
  if (Clock::now() < deadline_) return armTimer(deadline_);
  if (sending_) {
    // Reset, not closed: what the client never took leaves the kernel's
    // buffers at once instead of lingering there for minutes.
    error_code ignored;
    socket_.set_option(net::socket_base::linger(true, 0), ignored);
  }
  stop();
}

const std::string& HttpSession::peerText() {
  if (!peer_.empty()) return peer_;
  in_addr address{htonl(client_)};
  std::array<char, INET_ADDRSTRLEN> text{};
  if (::inet_ntop(AF_INET, &address, text.data(), text.size()) != nullptr) peer_ = text.data();
  return peer_;
}

}  // namespace apiserver::http
