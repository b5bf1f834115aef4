// The connection bounds of a running station, with figures: how long idle and
// half-sent connections live, whether 1 100 half-sent heads from one address
// keep another client from being served, the station's memory while 150
// unfinished 4 MiB bodies and 50 unfinished 4 MiB WebSocket frames are sent at
// it; whether idle connections from four addresses keep a fifth from being
// served; its memory under 40 unfinished 4 MiB bodies for GET /metrics; and
// what replies that nobody reads hold (60 large listings, two zip exports) and
// for how long. Loopback only; 127.0.0.3 to .6 stand in for attacking
// machines. Built and run by bounds.sh.

#include "fixture.h"
#include "memory.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A partial send goes on with the rest, while an error ends the call silently, so a caller learns
// nothing of how much went out. The connections here may be closed by the station at any moment,
// and a failed send is then an expected outcome.
void sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // Without MSG_NOSIGNAL, writing to a connection the station has already closed would raise
    // SIGPIPE and end the whole run.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Seconds until the peer closes fd, reading what it sends; -1 past timeout.
double secondsToClose(int fd, std::chrono::seconds timeout) {
  auto start = Clock::now();
  char buf[16384];
  // The deadline is looked at between polls of at most 100 ms, so the wait can run about that much
  // past timeout.
  while (Clock::now() - start < timeout) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    // Zero is an orderly close and a negative result a reset; both count as the close. Bytes that
    // arrive are read away and the wait goes on, so a reply sent before the close does not end it.
    if (::recv(fd, buf, sizeof buf, 0) <= 0) return std::chrono::duration<double>(Clock::now() - start).count();
  }
  return -1;
}

// Readable data counts as much as a close, which suits connections whose request is unfinished:
// whatever the station sends on them is taken as its refusal. Nothing is read, so asking again
// gives the same answer.
bool ended(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

// A socket that takes almost nothing, with the request sent: what the station
// answers piles up at the station.
int stalledRequest(unsigned short port, const std::string& target) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Set before connect, because the window offered in the TCP handshake depends on it. Linux
  // doubles the value, so 4096 gives a buffer of 8192 bytes, bookkeeping included.
  int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    // Callers store the -1 like any other descriptor. poll skips negative descriptors, so such an
    // entry counts neither as begun nor as dropped, and a wait for all of them then runs to its
    // timeout.
    return -1;
  }
  sendAll(fd, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  return fd;
}

// Whether the station ended fd (closed or reset it), nothing read from it.
bool dropped(int fd) {
  // POLLIN is not asked for, so a reply waiting unread does not look like an end. POLLERR and
  // POLLHUP are reported without being asked for; POLLRDHUP has to be named.
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLHUP | POLLRDHUP)) != 0;
}

// Waits until every fd is dropped or timeout passes; the seconds it took, or -1.
double secondsToDrop(const std::vector<int>& fds, std::chrono::seconds timeout) {
  auto start = Clock::now();
  while (Clock::now() - start < timeout) {
    if (std::ranges::all_of(fds, dropped)) return std::chrono::duration<double>(Clock::now() - start).count();
    std::this_thread::sleep_for(50ms);
  }
  return -1;
}

// Times the whole request as its client sees it. A status other than 200 gives -1, which lies
// below every real time, so callers test for >= 0.
double requestMs(unsigned short port) {
  auto start = Clock::now();
  auto r = fixture::Http(port, "GET", "/api/mesure");
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return r.status == 200 ? ms : -1;
}

}  // namespace

int main() {
  // The soft limit on open files is raised to the hard one, since section 2 holds up to 1100
  // connections at once and section 4 up to 1536, more than the usual soft limit of 1024.
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);

  fixture::Station st;
  // Both the search text and the count of 12 must match the fixture's configuration: were the text
  // absent, find would give npos and replace would throw before the station starts.
  auto at = st.appConfig.find("Debug = true");
  st.appConfig.replace(at, 12, "Debug = false");
  if (!st.Start()) {
    std::fprintf(stderr, "the station did not start:\n%s", st.Log().c_str());
    return 1;
  }
  const unsigned short port = st.port();
  // Lets start-up settle, so that this first memory figure can serve as the baseline for the later
  // ones.
  std::this_thread::sleep_for(1s);
  std::printf("idle station: %s\n\n", bench::Memory(st.pid()).c_str());

  // 1. Idle and half-sent connections, side by side.
  {
    int idle = fixture::Connect(port);
    // A complete request: HTTP/1.1 keeps the connection open after the reply, so what is timed is
    // the idle wait that follows.
    sendAll(idle, "GET /api/mesure HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    int head = fixture::Connect(port);
    sendAll(head, "GET /api/mesure HTTP/1.1\r\nHost: 12");
    int body = fixture::Connect(port);
    // Announces 100 bytes and sends 4, so the station is left waiting for 96 more.
    sendAll(body, "POST /api/configuration/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n{\"Sh");
    double times[3] = {};
    // One thread each, so the three waits overlap and each clock starts soon after its request was
    // sent. Every thread writes its own element of times, and the joins come before the array is
    // read, so no lock is needed.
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
      // The head breaks off inside a header value, without the blank line that would end it, so
      // the station cannot begin to answer the request itself.
      sendAll(fd, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
      attacker.push_back(fd);
    }
    // Time for the station to close what it will not hold, before the refused ones are counted.
    std::this_thread::sleep_for(1s);
    std::size_t refused = std::ranges::count_if(attacker, ended);
    std::vector<double> ms;
    // An odd count, so that after sorting the element at 21 / 2 = 10 is the true median.
    for (int i = 0; i < 21; ++i) ms.push_back(requestMs(port));
    std::ranges::sort(ms);
    // After the sort a single failed request stands first as -1, so looking at the front covers
    // all 21.
    bool allServed = ms.front() >= 0;
    std::printf("1 100 half-sent heads from 127.0.0.3: %zu connected, %zu closed at once, %zu held\n", attacker.size(),
                refused, attacker.size() - refused);
    std::printf("  GET /api/mesure from 127.0.0.1 meanwhile: %s, median %.2f ms, slowest %.2f ms\n",
                allServed ? "all 21 served" : "NOT SERVED", ms[ms.size() / 2], ms.back());
    std::printf("  station: %s\n", bench::Memory(st.pid()).c_str());
    // The 40 s run from the first connect, not from here, and so include the connecting, the pause
    // and the 21 requests.
    while (Clock::now() - start < 40s && std::ranges::count_if(attacker, ended) < static_cast<long>(attacker.size()))
      std::this_thread::sleep_for(100ms);
    std::printf("  all held ones closed %.1f s after the first connect\n\n",
                std::chrono::duration<double>(Clock::now() - start).count());
    for (int fd : attacker) ::close(fd);
  }

  // 3. Unfinished 4 MiB bodies and WebSocket frames.
  {
    const std::string piece(256 << 10, 'x');
    // 4194304 is 4 MiB. The chunk size 3fffff is hexadecimal for 4194303, one byte less.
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
      // At most 15 pieces of 256 KiB, 3.75 MiB, so a body stays unfinished even if every byte is
      // taken.
      for (int k = 0; k < 15; ++k) {
        // MSG_DONTWAIT keeps the bench from hanging on a station that has stopped reading. The
        // first send that takes nothing ends this body, and sent counts only what the socket
        // accepted.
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
      // The handshake's answer is awaited for up to 5 s before the frame goes out; its content is
      // not checked.
      if (::poll(&p, 1, 5000) > 0) (void)::recv(fd, buf, sizeof buf, 0);
      // A WebSocket header: 0x82 is a final binary frame, 0xff a masked one whose length follows
      // in 8 bytes, here 0x400000 = 4 MiB, and 1 2 3 4 is the mask. At most 256 KiB of payload
      // follows.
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
    // The sockets are waited on one after another, each with its own 30 s. One that closed during
    // an earlier wait returns almost at once, so the total is close to the time of the slowest.
    for (int fd : bodies) closed += secondsToClose(fd, 30s) >= 0 ? 1 : 0;
    for (int fd : sockets) closed += secondsToClose(fd, 30s) >= 0 ? 1 : 0;
    std::printf("  %zu of 200 closed by the station within %.1f s\n", closed,
                std::chrono::duration<double>(Clock::now() - start).count());
    for (int fd : bodies) ::close(fd);
    for (int fd : sockets) ::close(fd);
    std::this_thread::sleep_for(1s);
    std::printf("  station after: %s\n\n", bench::Memory(st.pid()).c_str());
  }

  // 4. Idle connections from four addresses, 384 each, then 30 requests from another.
  {
    std::vector<int> idle;
    // Up to 4 x 384 = 1536 connections that send nothing; a failed connect is left out, and the
    // printed count shows how many there were.
    for (const char* from : {"127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6"})
      for (int i = 0; i < 384; ++i)
        if (int fd = fixture::Connect(port, from); fd >= 0) idle.push_back(fd);
    std::this_thread::sleep_for(500ms);
    int served = 0;
    for (int i = 0; i < 30; ++i) served += requestMs(port) >= 0 ? 1 : 0;
    std::printf("%zu idle connections from 4 addresses, then 30 GET /api/mesure from 127.0.0.1: %d served\n",
                idle.size(), served);
    std::printf("  station: %s\n\n", bench::Memory(st.pid()).c_str());
    for (int fd : idle) ::close(fd);
    std::this_thread::sleep_for(1s);
  }

  // 5. Unfinished 4 MiB bodies for a route outside the API that takes none.
  {
    std::vector<int> bodies;
    std::vector<std::size_t> sent;
    for (int i = 0; i < 40; ++i) {
      int fd = fixture::Connect(port);
      sendAll(fd, "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 4194304\r\n\r\n");
      bodies.push_back(fd);
      sent.push_back(0);
    }
    // All but the last byte of each, as far as the station takes them within 20 s.
    const std::string piece(64 << 10, 'x');
    // 4194303 bytes, one short of the announced length, so the request stays incomplete however
    // much is taken.
    const std::size_t whole = (4u << 20) - 1;
    auto start = Clock::now();
    while (Clock::now() - start < 20s) {
      bool more = false;
      // Each turn offers every connection at most 64 KiB without blocking, so all the bodies grow
      // side by side and one that stalls does not hold up the rest.
      for (std::size_t i = 0; i < bodies.size(); ++i) {
        if (sent[i] >= whole) continue;
        ssize_t n =
            ::send(bodies[i], piece.data(), std::min(piece.size(), whole - sent[i]), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) sent[i] += static_cast<std::size_t>(n);
        // EAGAIN only means the buffer is full, and the next turn tries again. Any other error
        // marks the connection as finished, so the loop can stop before its 20 s.
        if (n < 0 && errno != EAGAIN) sent[i] = whole;  // refused and closed
        more = more || sent[i] < whole;
      }
      if (!more) break;
      std::this_thread::sleep_for(5ms);
    }
    std::size_t total = 0;
    for (auto n : sent) total += n;
    std::printf("40 unfinished 4 MiB bodies for GET /metrics, %.0f MiB taken by the station's socket or itself\n",
                static_cast<double>(total) / (1 << 20));
    std::printf("  station right after: %s\n", bench::Memory(st.pid()).c_str());
    // dropped rather than ended, so that an error reply waiting unread is not taken for a close.
    std::size_t closed = std::ranges::count_if(bodies, dropped);
    std::printf("  %zu of 40 closed by the station by then\n", closed);
    for (int fd : bodies) ::close(fd);
    std::this_thread::sleep_for(1s);
    std::printf("  station after they were closed: %s\n\n", bench::Memory(st.pid()).c_str());
  }

  // 6. Replies nobody reads: 60 listings of 40 000 records (about 8 MB each),
  //    then two zip exports of 10 MB, each asked for on a socket that takes
  //    almost nothing.
  {
    {
      SQLite::Database db(st.Path("station.db").string(), SQLite::OPEN_READWRITE);
      // One transaction for all the rows: committing each of the 40 000 by itself would be far
      // slower.
      SQLite::Transaction batch(db);
      SQLite::Statement insert(db,
                               "INSERT INTO `mesures` (`barcode`, `mesure_time`, `weight`, `long`, `height`, `widht`, "
                               "`photo`, `integration_complited`) VALUES (?, '2024-05-01 08:00:00', 1250, 300, 200, "
                               "100, ?, '')");
      for (int i = 0; i < 40000; ++i) {
        insert.bind(1, "parcel-" + std::to_string(i));
        insert.bind(2, i < 40 ? "photo" : "");
        insert.exec();
        // A statement that has run must be reset before new values can be bound to it.
        insert.reset();
      }
      batch.commit();
      // The first 40 with a photo of 256 KiB each.
      st.WriteFile("photos/1.png", std::string(256 << 10, 'p'));
      // Hard links give 40 names to one file, so the export has 40 x 256 KiB = 10 MiB to pack
      // while the disk holds a single copy.
      for (int id = 2; id <= 40; ++id)
        std::filesystem::create_hard_link(st.Path("photos/1.png"), st.Path("photos/" + std::to_string(id) + ".png"));
    }
    std::printf("station with 40 000 records: %s\n", bench::Memory(st.pid()).c_str());
    std::vector<int> listings;
    for (int i = 0; i < 60; ++i) listings.push_back(stalledRequest(port, "/api/mesure"));
    // Every reply made and begun.
    auto start = Clock::now();
    while (Clock::now() - start < 120s) {
      // Readable means the first bytes of the reply have arrived. They are left unread, since
      // reading would make room for more.
      bool begun = std::ranges::all_of(listings, [](int fd) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
      });
      if (begun) break;
      std::this_thread::sleep_for(100ms);
    }
    std::printf("60 GET /api/mesure nobody reads, every reply begun after %.1f s\n",
                std::chrono::duration<double>(Clock::now() - start).count());
    std::printf("  station: %s\n", bench::Memory(st.pid()).c_str());
    double took = secondsToDrop(listings, 30s);
    if (took >= 0)
      std::printf("  all 60 dropped by the station %.1f s later\n", took);
    else
      std::printf("  %zu of 60 dropped by the station 30 s later\n", std::ranges::count_if(listings, dropped));
    std::printf("  station then: %s\n", bench::Memory(st.pid()).c_str());
    // Closed before the exports start, so that the listings' connections do not weigh on the next
    // step.
    for (int fd : listings) ::close(fd);
    std::this_thread::sleep_for(1s);
    std::printf("  station after they were closed: %s\n", bench::Memory(st.pid()).c_str());

    std::vector<int> exports;
    for (int i = 0; i < 2; ++i) exports.push_back(stalledRequest(port, "/api/export.zip"));
    // Both exports must be under way before the third is asked for, or its status would say
    // nothing about two running at once.
    for (int fd : exports) {
      pollfd p{fd, POLLIN, 0};
      (void)::poll(&p, 1, 60000);
    }
    auto third = fixture::Http(port, "GET", "/api/export.zip");
    std::printf("2 zip exports nobody reads: a third export meanwhile gets %u\n", third.status);
    // Timed from after the third request was answered, not from the start of the exports.
    took = secondsToDrop(exports, 30s);
    // Asked again after the wait, to show whether dropping the stalled exports makes room for a
    // new one.
    third = fixture::Http(port, "GET", "/api/export.zip");
    if (took >= 0)
      std::printf("  both dropped by the station %.1f s later; a third export then gets %u\n", took, third.status);
    else
      std::printf("  %zu of 2 dropped by the station 30 s later; a third export then gets %u\n",
                  std::ranges::count_if(exports, dropped), third.status);
    for (int fd : exports) ::close(fd);
  }
  // The figures are printed, not judged: a refused request or a missed close shows only in the
  // output.
  return 0;
}
