// The connection bounds of a running station, with figures: how long idle and
// half-sent connections live, whether 1 100 half-sent heads from one address
// keep another client from being served, and the station's memory while 150
// unfinished 4 MiB bodies and 50 unfinished 4 MiB WebSocket frames are sent
// at it. Loopback only; 127.0.0.3 stands in for the attacking machine. Built and
// run by bounds.sh.

#include "fixture.h"
#include "memory.h"

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

void sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Seconds until the peer closes fd, reading what it sends; -1 past timeout.
double secondsToClose(int fd, std::chrono::seconds timeout) {
  auto start = Clock::now();
  char buf[16384];
  while (Clock::now() - start < timeout) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    if (::recv(fd, buf, sizeof buf, 0) <= 0) return std::chrono::duration<double>(Clock::now() - start).count();
  }
  return -1;
}

bool ended(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

double requestMs(unsigned short port) {
  auto start = Clock::now();
  auto r = fixture::Http(port, "GET", "/api/mesure");
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return r.status == 200 ? ms : -1;
}

}  // namespace

int main() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);

  fixture::Station st;
  auto at = st.appConfig.find("Debug = true");
  st.appConfig.replace(at, 12, "Debug = false");
  if (!st.Start()) {
    std::fprintf(stderr, "the station did not start:\n%s", st.Log().c_str());
    return 1;
  }
  const unsigned short port = st.port();
  std::this_thread::sleep_for(1s);
  std::printf("idle station: %s\n\n", bench::Memory(st.pid()).c_str());

  // 1. Idle and half-sent connections, side by side.
  {
    int idle = fixture::Connect(port);
    sendAll(idle, "GET /api/mesure HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    int head = fixture::Connect(port);
    sendAll(head, "GET /api/mesure HTTP/1.1\r\nHost: 12");
    int body = fixture::Connect(port);
    sendAll(body, "POST /api/configuration/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n{\"Sh");
    double times[3] = {};
    std::thread a([&] { times[0] = secondsToClose(idle, 60s); });
    std::thread b([&] { times[1] = secondsToClose(head, 60s); });
    std::thread c([&] { times[2] = secondsToClose(body, 60s); });
    a.join();
    b.join();
    c.join();
    std::printf("closed after: idle kept-alive connection %.1f s, half-sent head %.1f s, half-sent body %.1f s\n\n",
                times[0], times[1], times[2]);
    for (int fd : {idle, head, body}) ::close(fd);
  }

  // 2. 1 100 half-sent heads from 127.0.0.3, then requests from 127.0.0.1.
  {
    std::vector<int> attacker;
    auto start = Clock::now();
    for (int i = 0; i < 1100; ++i) {
      int fd = fixture::Connect(port, "127.0.0.3");
      if (fd < 0) break;
      sendAll(fd, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
      attacker.push_back(fd);
    }
    std::this_thread::sleep_for(1s);
    std::size_t refused = std::ranges::count_if(attacker, ended);
    std::vector<double> ms;
    for (int i = 0; i < 21; ++i) ms.push_back(requestMs(port));
    std::ranges::sort(ms);
    bool allServed = ms.front() >= 0;
    std::printf("1 100 half-sent heads from 127.0.0.3: %zu connected, %zu closed at once, %zu held\n", attacker.size(),
                refused, attacker.size() - refused);
    std::printf("  GET /api/mesure from 127.0.0.1 meanwhile: %s, median %.2f ms, slowest %.2f ms\n",
                allServed ? "all 21 served" : "NOT SERVED", ms[ms.size() / 2], ms.back());
    std::printf("  station: %s\n", bench::Memory(st.pid()).c_str());
    while (Clock::now() - start < 40s && std::ranges::count_if(attacker, ended) < static_cast<long>(attacker.size()))
      std::this_thread::sleep_for(100ms);
    std::printf("  all held ones closed %.1f s after the first connect\n\n",
                std::chrono::duration<double>(Clock::now() - start).count());
    for (int fd : attacker) ::close(fd);
  }

  // 3. Unfinished 4 MiB bodies and WebSocket frames.
  {
    const std::string piece(256 << 10, 'x');
    const char* heads[] = {
        "POST /api/mesure HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 4194304\r\n\r\n",
        "POST /api/configuration/ HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n3fffff\r\n",
        "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 4194304\r\n\r\n",
    };
    std::vector<int> bodies;
    std::size_t sent = 0;
    for (int i = 0; i < 150; ++i) {
      int fd = fixture::Connect(port);
      sendAll(fd, heads[i % 3]);
      for (int k = 0; k < 15; ++k) {
        ssize_t n = ::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      bodies.push_back(fd);
    }
    std::vector<int> sockets;
    for (int i = 0; i < 50; ++i) {
      int fd = fixture::Connect(port);
      sendAll(fd,
              "GET /ws/notifier HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
      char buf[512];
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 5000) > 0) (void)::recv(fd, buf, sizeof buf, 0);
      std::string frame = {'\x82', '\xff', 0, 0, 0, 0, 0, '\x40', 0, 0, 1, 2, 3, 4};
      sendAll(fd, frame);
      ssize_t n = ::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) sent += static_cast<std::size_t>(n);
      sockets.push_back(fd);
    }
    std::printf(
        "150 unfinished 4 MiB bodies (50 announced to the API, 50 chunked to the API, 50 to a path no\n"
        "handler takes) and 50 unfinished 4 MiB WebSocket frames, %.0f MiB sent in all\n",
        static_cast<double>(sent) / (1 << 20));
    std::printf("  station right after: %s\n", bench::Memory(st.pid()).c_str());
    std::size_t closed = 0;
    auto start = Clock::now();
    for (int fd : bodies) closed += secondsToClose(fd, 30s) >= 0 ? 1 : 0;
    for (int fd : sockets) closed += secondsToClose(fd, 30s) >= 0 ? 1 : 0;
    std::printf("  %zu of 200 closed by the station within %.1f s\n", closed,
                std::chrono::duration<double>(Clock::now() - start).count());
    for (int fd : bodies) ::close(fd);
    for (int fd : sockets) ::close(fd);
    std::this_thread::sleep_for(1s);
    std::printf("  station after: %s\n", bench::Memory(st.pid()).c_str());
  }
  return 0;
}
