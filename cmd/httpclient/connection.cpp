#include "httpclient/connection.h"

#include <fmt/format.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>

#include <cerrno>
#include <mutex>
#include <vector>

namespace httpclient {

namespace {

using tcp = net::ip::tcp;

constexpr std::size_t kIdlePerServer = 2;
constexpr std::size_t kIdleInAll = 8;
constexpr auto kIdleFor = std::chrono::seconds(90);

// Made at the first https address only: loading the trusted certificates costs
// several megabytes a station talking plain http to its ERP never needs.
net::ssl::context& tlsContext() {
  static net::ssl::context* ctx = [] {
    auto* c = new net::ssl::context(net::ssl::context::tls_client);
    c->set_default_verify_paths();
    c->set_verify_mode(net::ssl::verify_peer);
    return c;
  }();
  return *ctx;
}

std::chrono::milliseconds left(Clock::time_point start, std::chrono::milliseconds limit) {
  return limit - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

Error timeout(std::string text) { return Error{Failure::Timeout, std::move(text)}; }
Error transport(std::string text) { return Error{Failure::Transport, std::move(text)}; }

std::expected<void, Error> handshake(Connection& c, const Limits& limits) {
  auto& tls = *c.tls;
  const std::string& host = c.endpoint.host;
  beast::error_code ec;
  // A name, not an address, goes out for the server to pick its certificate by.
  net::ip::make_address(host, ec);
  if (ec) {
    if (SSL_set_tlsext_host_name(tls.native_handle(), host.c_str()) != 1)
      return std::unexpected(transport("tls: cannot send the server name " + host));
  }
  tls.set_verify_mode(net::ssl::verify_peer);
  tls.set_verify_callback(net::ssl::host_name_verification(host));
  c.Lowest().expires_after(limits.handshake);
  ec = Run(c.ioc, [&](auto done) { tls.async_handshake(net::ssl::stream_base::client, done); });
  if (ec == beast::error::timeout) return std::unexpected(timeout("TLS handshake timeout"));
  if (ec) return std::unexpected(transport("tls: " + ec.message()));
  return {};
}

struct Pool {
  std::mutex mutex;
  std::vector<std::unique_ptr<Connection>> idle;  // oldest first
};

Pool& pool() {
  // Never destroyed: a request may still run while the process ends.
  static auto* p = new Pool();
  return *p;
}

// Whether the server has not closed an idle connection, nor sent anything a
// plain connection would not expect (TLS may send session tickets unasked).
bool stillOpen(Connection& c) {
  char byte = 0;
  ssize_t n = ::recv(c.Lowest().socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
  return n > 0 && c.tls.has_value();
}

}  // namespace

std::expected<std::unique_ptr<Connection>, Error> Open(const Endpoint& to, const Limits& limits) {
  auto c = std::make_unique<Connection>(to);
  auto start = Clock::now();
  tcp::resolver resolver(c->ioc);
  beast::error_code ec;
  // Name lookup blocks without a limit of its own; its time counts against connecting.
  auto found = resolver.resolve(to.host, to.port, ec);
  if (ec) return std::unexpected(transport(fmt::format("lookup {}: {}", to.host, ec.message())));
  auto remaining = left(start, limits.connect);
  if (remaining <= std::chrono::milliseconds::zero())
    return std::unexpected(timeout(fmt::format("connection not made within {} ms", limits.connect.count())));

  if (to.tls)
    c->tls.emplace(c->ioc, tlsContext());
  else
    c->plain.emplace(c->ioc);
  c->Lowest().expires_after(remaining);
  ec = Run(c->ioc, [&](auto done) { c->Lowest().async_connect(found, done); });
  if (ec == beast::error::timeout)
    return std::unexpected(timeout(fmt::format("connection not made within {} ms", limits.connect.count())));
  if (ec) return std::unexpected(transport(fmt::format("connect {}:{}: {}", to.host, to.port, ec.message())));
  c->Lowest().socket().set_option(tcp::no_delay(true), ec);
  if (to.tls)
    if (auto shaken = handshake(*c, limits); !shaken) return std::unexpected(shaken.error());
  return c;
}

std::unique_ptr<Connection> TakeIdle(const Endpoint& to) {
  const std::string key = to.Key();
  std::unique_ptr<Connection> found;
  {
    std::lock_guard lock(pool().mutex);
    auto& idle = pool().idle;
    auto now = Clock::now();
    std::erase_if(idle, [now](const auto& c) { return now - c->idleSince > kIdleFor; });
    for (auto it = idle.rbegin(); it != idle.rend(); ++it) {
      if ((*it)->endpoint.Key() != key) continue;
      found = std::move(*it);
      idle.erase(std::next(it).base());
      break;
    }
  }
  if (found && !stillOpen(*found)) found.reset();
  return found;
}

void PutIdle(std::unique_ptr<Connection> c) {
  if (c->buffer.size() != 0) return;  // bytes no request asked for: the stream is out of step
  c->Lowest().expires_never();
  c->idleSince = Clock::now();
  const std::string key = c->endpoint.Key();
  std::lock_guard lock(pool().mutex);
  auto& idle = pool().idle;
  std::size_t same = 0;
  for (const auto& i : idle) same += i->endpoint.Key() == key;
  if (same >= kIdlePerServer) {
    auto oldest = std::find_if(idle.begin(), idle.end(), [&](const auto& i) { return i->endpoint.Key() == key; });
    idle.erase(oldest);
  }
  if (idle.size() >= kIdleInAll) idle.erase(idle.begin());
  idle.push_back(std::move(c));
}

}  // namespace httpclient
