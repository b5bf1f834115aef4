#pragma once
// A stand-in ERP SOAP service on 127.0.0.1 for tests: records every request it
// receives and answers each with the reply the test has set (status, body, a
// delay, or a dropped connection). Keeps connections open between requests, as
// a real server does, so reuse of connections can be seen.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace erpserver {

struct Request {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
  std::string body;
  int connection = 0;  // which accepted connection carried it, from 1

  std::string Header(std::string_view name) const {
    for (const auto& [k, v] : headers)
      if (k.size() == name.size() && ::strncasecmp(k.c_str(), name.data(), name.size()) == 0) return v;
    return {};
  }
};

struct Reply {
  unsigned status = 200;
  std::string reason = "OK";
  std::string body;
  std::string contentType = "text/xml; charset=utf-8";
  std::chrono::milliseconds delay{0};  // before the reply is written
  bool drop = false;                   // close the connection instead of answering
  bool hold = false;                   // answer only once Release is called
  std::string headers;                 // more header lines, each ending in CRLF
};

// The envelope a 1C service answers with, its Status as given.
inline std::string SoapReply(std::string_view status, std::string_view comment = "c1",
                             std::string_view comment2 = "c2") {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
      "<soap:Body><m:measureResponse xmlns:m=\"http://example.invalid/ns\"><m:return>";
  s += "<m:Status>" + std::string(status) + "</m:Status>";
  s += "<m:Comment>" + std::string(comment) + "</m:Comment>";
  s += "<m:Comment2>" + std::string(comment2) + "</m:Comment2>";
  s += "</m:return></m:measureResponse></soap:Body></soap:Envelope>";
  return s;
}

// Binds fd to 127.0.0.1:port (0: any free port) and listens; false when either fails.
inline bool listenOnLoopback(int fd, unsigned short port, int backlog) {
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  return ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, backlog) == 0;
}

class Server {
 public:
  // port: 0 for any free one.
  explicit Server(unsigned short port = 0) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    (void)listenOnLoopback(listener_, port, 64);
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    reply_.body = SoapReply("OK");
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  ~Server() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    wake_.notify_all();
    acceptor_.join();
    for (auto& t : connections_) t.join();
    ::close(listener_);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  unsigned short Port() const { return port_; }
  std::string Url(std::string_view path = "/ws/measure") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

  // The reply for every request from now on.
  void Answer(Reply r) {
    std::lock_guard lock(mu_);
    reply_ = std::move(r);
  }
  std::vector<Request> Requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  int Accepted() const { return accepted_.load(); }
  // Lets the replies held so far, and every later one, go.
  void Release() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    wake_.notify_all();
  }
  // Waits until at least n requests have arrived.
  bool WaitRequests(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock lock(mu_);
    return arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
  }

 private:
  void acceptLoop() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      int id = ++accepted_;
      connections_.emplace_back([this, fd, id] { serve(fd, id); });
    }
  }

  // False when the peer went away or the server stops.
  bool readMore(int fd, std::string& in) {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      int r = ::poll(&p, 1, 50);
      if (r == 0) continue;
      if (r < 0) return false;
      char buf[4096];
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) return false;
      in.append(buf, static_cast<std::size_t>(n));
      return true;
    }
    return false;
  }

  void serve(int fd, int id) {
    std::string in;
    while (!stop_) {
      std::size_t end;
      while ((end = in.find("\r\n\r\n")) == std::string::npos)
        if (!readMore(fd, in)) return finish(fd);
      Request req;
      req.connection = id;
      std::string_view head(in.data(), end);
      std::size_t lineEnd = head.find("\r\n");
      std::string_view first = head.substr(0, lineEnd);
      req.method = first.substr(0, first.find(' '));
      std::string_view rest = first.substr(first.find(' ') + 1);
      req.target = rest.substr(0, rest.find(' '));
      std::size_t length = 0;
      while (lineEnd != std::string_view::npos) {
        std::size_t next = head.find("\r\n", lineEnd + 2);
        std::string_view line = head.substr(lineEnd + 2, next == std::string_view::npos ? next : next - lineEnd - 2);
        lineEnd = next;
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string value(line.substr(colon + 1));
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        req.headers.emplace_back(std::string(line.substr(0, colon)), value);
        if (::strncasecmp(line.data(), "content-length", colon) == 0 && colon == 14) length = std::stoul(value);
      }
      in.erase(0, end + 4);
      while (in.size() < length)
        if (!readMore(fd, in)) return finish(fd);
      req.body = in.substr(0, length);
      in.erase(0, length);

      Reply reply;
      {
        std::lock_guard lock(mu_);
        reply = reply_;
        requests_.push_back(std::move(req));
      }
      arrived_.notify_all();
      if (reply.delay.count() > 0) {
        std::unique_lock lock(mu_);
        if (wake_.wait_for(lock, reply.delay, [&] { return stop_.load(); })) return finish(fd);
      }
      if (reply.hold) {
        std::unique_lock lock(mu_);
        wake_.wait(lock, [&] { return stop_.load() || released_; });
        if (stop_) return finish(fd);
      }
      if (reply.drop) return finish(fd);
      std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
      out += "Content-Type: " + reply.contentType + "\r\n" + reply.headers;
      out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n" + reply.body;
      if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) return finish(fd);
    }
    finish(fd);
  }

  static void finish(int fd) { ::close(fd); }

  int listener_ = -1;
  unsigned short port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  std::vector<std::thread> connections_;  // touched by the acceptor only, joined after it
  mutable std::mutex mu_;
  mutable std::condition_variable arrived_;
  std::condition_variable wake_;
  Reply reply_;
  bool released_ = false;
  std::vector<Request> requests_;
};

// The ERP's end of a fixed port: a stand-in server, a listener that takes no
// connection off its queue, or nothing at all, switched while a station keeps
// the address.
class FixedPort {
 public:
  FixedPort() {
    {
      Server probe;
      port_ = probe.Port();
    }
    Serve();
  }
  ~FixedPort() { Gone(); }
  FixedPort(const FixedPort&) = delete;
  FixedPort& operator=(const FixedPort&) = delete;

  unsigned short Port() const { return port_; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/ws/measure"; }
  // The server while one serves.
  Server& Serving() { return *server_; }

  void Serve() {
    Gone();
    server_.emplace(port_);
  }
  void Gone() {
    server_.reset();
    if (silent_ >= 0) ::close(silent_);
    silent_ = -1;
  }
  // Connections complete in the kernel and wait there for ever. False when
  // the port cannot be taken.
  bool NeverAccept() {
    Gone();
    silent_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return listenOnLoopback(silent_, port_, 1);
  }

 private:
  unsigned short port_ = 0;
  std::optional<Server> server_;
  int silent_ = -1;
};

}  // namespace erpserver
