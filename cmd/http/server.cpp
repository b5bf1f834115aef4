#include "http/server.h"

#include "base/support/text.h"
#include "http/servercore.h"
#include "http/session.h"
#include "http/websocketsession.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace apiserver::http {

namespace net = boost::asio;
using boost::system::error_code;
using net::ip::tcp;

namespace {

// Connections taken per readiness, so one busy listener does not starve the sessions sharing its thread.
constexpr int kAcceptBurst = 64;
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);
constexpr auto kWebSocketsLeave = std::chrono::seconds(5);

}  // namespace

struct Server::Impl {
  Impl(const App& app, ServerOptions o)
      : options(o),
        core(app, o.ioThreads, o.handlerThreads, o.connections, o.connectionsPerClient, o.deadlines),
        acceptor(*core.iocs.front()),
        retry(*core.iocs.front()) {}

  void DoAccept();
  void OnAcceptReady(error_code ec);

  ServerOptions options;
  ServerCore core;
  tcp::acceptor acceptor;
  net::steady_timer retry;  // out of descriptors: wait instead of spinning
  std::vector<std::thread> threads;
  std::size_t next = 0;  // the context the next connection goes to
  std::mutex mu;
  std::condition_variable stopped;
  bool running = false;
};

void Server::Impl::DoAccept() {
  acceptor.async_wait(tcp::acceptor::wait_read, [this](error_code ec) { OnAcceptReady(ec); });
}

void Server::Impl::OnAcceptReady(error_code ec) {
  if (ec == net::error::operation_aborted || !acceptor.is_open()) return;
  for (int i = 0; i < kAcceptBurst; ++i) {
    // accept4 marks the socket close-on-exec atomically: no child ever inherits it.
    sockaddr_in peer{};
    socklen_t peerSize = sizeof peer;
    int fd = ::accept4(acceptor.native_handle(), reinterpret_cast<sockaddr*>(&peer), &peerSize,
                       SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        retry.expires_after(kAcceptRetry);
        retry.async_wait([this](error_code waitError) {
          if (!waitError) DoAccept();
        });
        return;
      }
      break;  // EAGAIN: nothing more waiting
    }
    // Refused only when no connection concerned waits for its client; taken and
    // closed at once then, since left in the backlog it would only hold a place
    // that a client within its share could use.
    const std::uint32_t client = ntohl(peer.sin_addr.s_addr);
    auto slot = core.slots.Take(client);
    if (!slot) {
      ::close(fd);
      continue;
    }
    // Round the threads' contexts: the load spreads without any thread
    // touching another's queue.
    auto& ioc = *core.iocs[next++ % core.iocs.size()];
    ConnectionSocket socket(ioc.get_executor());
    error_code assignEc;
    socket.assign(tcp::v4(), fd, assignEc);
    if (assignEc) {
      ::close(fd);
      continue;
    }
    // Replies go out as one write; waiting to coalesce only delays them.
    socket.set_option(tcp::no_delay(true), assignEc);
    std::make_shared<HttpSession>(std::move(socket), core, std::move(*slot), client)->Start();
  }
  DoAccept();
}

Server::Server(const App& app, ServerOptions options) {
  if (options.ioThreads == 0) options.ioThreads = std::max(1u, std::thread::hardware_concurrency());
  if (options.handlerThreads == 0) options.handlerThreads = 1;
  if (options.connections == 0) options.connections = ConnectionBound();
  if (options.connectionsPerClient == 0)
    options.connectionsPerClient = std::max<std::size_t>(1, options.connections / kClientShare);
  impl_ = std::make_unique<Impl>(app, options);
}

// NOLINTNEXTLINE(bugprone-exception-escape): what Stop can throw leaves threads unjoined; ending the process is right
Server::~Server() { Stop(); }

errors::Status Server::Listen(std::string_view address, std::int64_t port) {
  std::string where = std::string(address) + ":" + std::to_string(port);
  if (port < 0 || port > 65535) return errors::Fail("listen " + where + ": invalid port");
  error_code ec;
  const auto ip = net::ip::make_address_v4(std::string(address), ec);
  if (ec) return errors::Fail("listen " + where + ": invalid IPv4 address");

  tcp::acceptor& acceptor = impl_->acceptor;
  auto fail = [&](const char* step, const error_code& failed) {
    error_code ignored;
    acceptor.close(ignored);
    return errors::Fail("listen " + where + ": " + step + ": " + support::ErrnoText(failed.value()));
  };
  // Made close-on-exec from its first moment: a child started meanwhile by
  // another task never holds the port. Non-blocking, as the accept loop needs.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail("socket", error_code(errno, boost::system::system_category()));
  if (acceptor.assign(tcp::v4(), fd, ec); ec) {
    ::close(fd);
    return errors::Fail("listen " + where + ": " + ec.message());
  }
  // A restart must not wait for the previous run's connections to time out.
  if (acceptor.set_option(tcp::acceptor::reuse_address(true), ec); ec) return fail("setsockopt", ec);
  if (acceptor.bind(tcp::endpoint(ip, static_cast<std::uint16_t>(port)), ec); ec) return fail("bind", ec);
  if (acceptor.listen(tcp::acceptor::max_listen_connections, ec); ec) return fail("listen", ec);
  return {};
}

std::uint16_t Server::Port() const {
  error_code ec;
  auto ep = impl_->acceptor.local_endpoint(ec);
  return ec ? 0 : ep.port();
}

void Server::Start() {
  std::lock_guard lock(impl_->mu);
  if (impl_->running) return;
  impl_->running = true;
  net::post(*impl_->core.iocs.front(), [impl = impl_.get()] { impl->DoAccept(); });
  for (auto& ioc : impl_->core.iocs)
    impl_->threads.emplace_back([ioc = ioc.get()] {
      auto work = net::make_work_guard(*ioc);
      ioc->run();
    });
}

void Server::Run() {
  Start();
  std::unique_lock lock(impl_->mu);
  impl_->stopped.wait(lock, [&] { return !impl_->running; });
}

void Server::Stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(impl_->mu);
    if (!impl_->running) return;
    threads = std::move(impl_->threads);
  }
  Impl& impl = *impl_;
  net::post(*impl.core.iocs.front(), [&impl] {
    error_code ignored;
    impl.acceptor.close(ignored);
    impl.retry.cancel();
  });
  // Hub entries hold their sessions: each client is told the station is going
  // away and leaves the way a disconnecting one does, so nothing outlives the
  // I/O context.
  std::vector<std::shared_ptr<WebSocketSession>> open;
  {
    std::lock_guard lock(impl.core.wsMu);
    for (auto& weak : impl.core.webSockets)
      if (auto ws = weak.lock()) open.push_back(std::move(ws));
  }
  for (auto& ws : open) ws->GoAway();
  open.clear();  // a session's last owner may be us; it reports under wsMu
  {
    std::unique_lock lock(impl.core.wsMu);
    impl.core.wsGone.wait_for(lock, kWebSocketsLeave, [&] { return impl.core.webSocketsAlive == 0; });
  }
  for (auto& ioc : impl.core.iocs) ioc->stop();
  for (auto& t : threads) t.join();
  impl.core.handlers.Join();
  {
    std::lock_guard lock(impl.mu);
    impl.running = false;
  }
  impl.stopped.notify_all();
}

}  // namespace apiserver::http
