#pragma once
// A tiny HTTP file server on 127.0.0.1 for update downloads in tests: each
// path answers with its status and body, stalls half way, or trickles the body
// out a byte at a time. Every connection is served to its end and then closed.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace fixture {

class FileServer {
 public:
  struct File {
    unsigned status = 200;
    std::string body;
    bool stall = false;                    // send the headers and half the body, then nothing more
    std::chrono::milliseconds trickle{0};  // when set, one byte of the body each such interval
  };

  FileServer() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~FileServer() {
    stop_ = true;
    thread_.join();
    ::close(listen_);
  }
  FileServer(const FileServer&) = delete;
  FileServer& operator=(const FileServer&) = delete;

  // The base address, ending with a slash.
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

  void Put(const std::string& path, File file) {
    std::lock_guard lock(m_);
    files_[path] = std::move(file);
  }
  // The paths asked for, in order.
  std::vector<std::string> Requests() {
    std::lock_guard lock(m_);
    return requests_;
  }

 private:
  void run() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      serve(fd);
      ::close(fd);
    }
  }

  void serve(int fd) {
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) return;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      request.append(buf, static_cast<std::size_t>(n));
    }
    auto sp1 = request.find(' ');
    auto sp2 = request.find(' ', sp1 + 1);
    std::string path = request.substr(sp1 + 1, sp2 - sp1 - 1);
    File file{404, "404 page not found\n"};
    {
      std::lock_guard lock(m_);
      requests_.push_back(path);
      if (auto it = files_.find(path); it != files_.end()) file = it->second;
    }
    std::string head = "HTTP/1.1 " + std::to_string(file.status) +
                       " X\r\nContent-Length: " + std::to_string(file.body.size()) + "\r\nConnection: close\r\n\r\n";
    std::string out = head + (file.stall ? file.body.substr(0, file.body.size() / 2) : file.body);
    if (file.trickle.count() == 0) {
      if (!sendAll(fd, out)) return;
    } else {
      // The head at once, then the body a byte at a time until the client gives up.
      if (!sendAll(fd, head)) return;
      for (std::size_t i = head.size(); i < out.size() && !stop_; ++i) {
        std::this_thread::sleep_for(file.trickle);
        if (!sendAll(fd, std::string_view(out).substr(i, 1))) return;
      }
    }
    // A stalled transfer holds the connection until the client gives up.
    while (file.stall && !stop_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0 && ::recv(fd, buf, sizeof buf, 0) <= 0) return;
    }
  }

  static bool sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  int listen_ = -1;
  unsigned short port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex m_;
  std::map<std::string, File> files_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace fixture
