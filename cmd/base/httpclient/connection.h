#pragma once
// One connection to a server, plain or TLS, and the pool that keeps idle ones.
//
// A connection brings its own io_context, run only by the thread that holds
// the connection, so a request is one thread's plain sequence of waits however
// many threads send at once.

#include "base/httpclient/target.h"

#include <sys/socket.h>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

namespace apiserver::httpclient {

namespace net = boost::asio;
namespace beast = boost::beast;

using Clock = std::chrono::steady_clock;

// Stream is beast::tcp_stream or a TLS stream over one.
template <class Stream>
struct Connection {
  template <class... Args>
  explicit Connection(Endpoint to, Args&&... args)
      : endpoint(std::move(to)), stream(ioc, std::forward<Args>(args)...) {}

  Endpoint endpoint;
  net::io_context ioc;
  Stream stream;
  beast::flat_buffer buffer;  // what was read past a reply
  Clock::time_point idleSince{};

  beast::tcp_stream& Lowest() { return beast::get_lowest_layer(stream); }
};

// Runs the asynchronous operation start begins on ioc to its end; its error.
// A stop requested meanwhile leaves it pending and gives operation_aborted:
// the connection is then closed, never used again, since the abandoned
// operation still refers to this call's frame.
template <class Start>
beast::error_code Run(net::io_context& ioc, const std::stop_token& stop, Start&& start) {
  if (stop.stop_requested()) return net::error::operation_aborted;
  beast::error_code result = net::error::would_block;
  start([&result](beast::error_code ec, auto&&...) { result = ec; });
  ioc.restart();
  {
    // io_context::stop may be called from any thread; run() then returns.
    std::stop_callback abandon(stop, [&ioc] { ioc.stop(); });
    ioc.run();
  }
  if (result == net::error::would_block) return net::error::operation_aborted;
  return result;
}

// Whether an operation ended because the caller's stop came.
inline bool Abandoned(const beast::error_code& ec, const std::stop_token& stop) {
  return ec == net::error::operation_aborted && stop.stop_requested();
}

inline Error CancelledError() { return Error{Failure::Cancelled, "cancelled"}; }

// Idle connections that still look open, two per server for 90 seconds.
template <class Conn>
class IdlePool {
 public:
  // peerMaySpeak: whether unasked bytes may wait on an idle connection (TLS
  // session tickets); on a plain one they mean the stream is out of step.
  explicit IdlePool(bool peerMaySpeak) : peerMaySpeak_(peerMaySpeak) {}

  std::unique_ptr<Conn> Take(const Endpoint& to) {
    const std::string key = to.Key();
    std::unique_ptr<Conn> found;
    {
      std::lock_guard lock(mutex_);
      auto now = Clock::now();
      std::erase_if(idle_, [now](const auto& c) { return now - c->idleSince > kIdleFor; });
      for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
        if ((*it)->endpoint.Key() != key) continue;
        found = std::move(*it);
        idle_.erase(std::next(it).base());
        break;
      }
    }
    if (found && !stillOpen(*found)) found.reset();
    return found;
  }

  // Keeps a connection whose last reply was read to its end.
  void Put(std::unique_ptr<Conn> c) {
    if (c->buffer.size() != 0) return;  // bytes no request asked for
    c->Lowest().expires_never();
    c->idleSince = Clock::now();
    const std::string key = c->endpoint.Key();
    std::lock_guard lock(mutex_);
    auto same = [&](const auto& i) { return i->endpoint.Key() == key; };
    if (std::count_if(idle_.begin(), idle_.end(), same) >= kPerServer)
      idle_.erase(std::find_if(idle_.begin(), idle_.end(), same));
    if (idle_.size() >= kInAll) idle_.erase(idle_.begin());
    idle_.push_back(std::move(c));
  }

 private:
  static constexpr std::ptrdiff_t kPerServer = 2;
  static constexpr std::size_t kInAll = 8;
  static constexpr auto kIdleFor = std::chrono::seconds(90);

  bool stillOpen(Conn& c) const {
    char byte = 0;
    ssize_t n = ::recv(c.Lowest().socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    return n > 0 && peerMaySpeak_;
  }

  bool peerMaySpeak_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Conn>> idle_;  // oldest first
};

// Reaches the endpoint on the stream within the connect limit.
std::expected<void, Error> Connect(net::io_context& ioc, beast::tcp_stream& stream, const Endpoint& to,
                                   const Limits& limits);

}  // namespace apiserver::httpclient
