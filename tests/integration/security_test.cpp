// The attacks a page on the LAN or a careful attacker tries against a running
// station, each through the real binary: acting from another site, DNS
// rebinding, holding connections open or half sent, crowding the core
// exchange, and the station PIN.

#include "api/gate.h"
#include "api/guard.h"
#include "fixture.h"
#include "http/limits.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

using namespace apiserver;

namespace {

namespace fs = std::filesystem;
using fixture::Http;
using fixture::Station;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Pss and Private memory of a process, in kB, for the test's log.
std::string memoryOf(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string out;
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("Pss:") || line.starts_with("Private_")) {
      std::istringstream fields(line);
      std::string name, kb;
      fields >> name >> kb;
      out += name + " " + kb + " kB  ";
    }
  return out;
}

void raiseOwnFileLimit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

// A socket that takes almost nothing: what the station sends to it piles up.
int stalledRequest(unsigned short port, const std::string& target) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  fixture::SendAll(fd, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  return fd;
}

// Whether the peer resets fd within timeout; nothing is read from it.
bool resetWithin(int fd, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLRDHUP, 0};
    if (::poll(&p, 1, 100) > 0 && (p.revents & (POLLERR | POLLHUP)) != 0) return true;
  }
  return false;
}

const Headers kCrossSiteForm{
    {"Sec-Fetch-Site", "cross-site"}, {"Origin", "http://evil.example"}, {"Content-Type", "text/plain"}};

class Security : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(st_.Start()) << st_.Log(); }
  bool coreWasAsked() const { return fs::exists(st_.Path("core/request.json")); }
  std::vector<std::string> nmcliCalls() const {
    std::vector<std::string> out;
    for (const auto& c : st_.Calls())
      if (c.find("nmcli") != std::string::npos) out.push_back(c);
    return out;
  }
  Station st_;
};

TEST_F(Security, AGetThatActsFromAnotherSiteIsRefusedBeforeItsHandler) {
  const std::string port = std::to_string(st_.port());
  struct Case {
    std::string name;
    std::string target;
    Headers headers;
  } cases[] = {
      {"image tag", "/api/poweroff/", {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Dest", "image"}}},
      {"image tag, older browser", "/api/poweroff/", {{"Referer", "http://evil.example/cats.html"}}},
      {"foreign origin only", "/api/poweroff", {{"Origin", "http://evil.example"}}},
      {"sibling site", "/API/POWEROFF/", {{"Sec-Fetch-Site", "same-site"}}},
      {"page on another port", "/api/poweroff/", {{"Referer", "http://127.0.0.1:1/"}}},
      {"measurement on demand", "/api/mesuretrigger", {{"Sec-Fetch-Site", "cross-site"}}},
      {"calibration on demand", "/api/calibrationtrigger", {{"Referer", "http://evil.example/"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto method : {"GET", "HEAD"}) {
      auto r = Http(st_.port(), method, c.target, {}, c.headers);
      EXPECT_EQ(r.status, 403u);
      if (std::string_view(method) == "GET") {
        EXPECT_EQ(r.body, api::kCrossSite);
      }
    }
  }
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(coreWasAsked()) << "the core was told: " << st_.ReadFile("core/request.json");

  // The station's own page, and a script, still reach the route.
  auto own = Http(st_.port(), "GET", "/api/mesuretrigger", {},
                  {{"Sec-Fetch-Site", "same-origin"}, {"Referer", "http://127.0.0.1:" + port + "/"}});
  EXPECT_NE(own.status, 403u);
  EXPECT_TRUE(coreWasAsked());
}

TEST_F(Security, AFormFromAnotherSiteChangesNothing) {
  // The configuration carries the station's clock, which moves on by itself.
  auto configuration = [&] {
    auto body = Http(st_.port(), "GET", "/api/configuration/").body;
    return std::regex_replace(body, std::regex(R"("currenttime":"[^"]*")"), R"("currenttime":"")");
  };
  const auto integrationBefore = Http(st_.port(), "GET", "/api/integration/").body;
  const auto configurationBefore = configuration();
  struct Case {
    std::string target;
    std::string body;
  } cases[] = {
      {"/api/integration/", R"({"Url":"http://evil.example/steal","User":"x"})"},
      {"/api/configuration/", R"({"SystemLanguage":"ru","ShowGrid":true})"},
      {"/api/net/eth", R"({"Ip":"10.6.6.6","Mask":"255.0.0.0","IsDHCP":false})"},
      {"/api/mesure", R"({"barcode":"1","weight":"1","long":"1","width":"1","height":"1"})"},
      {"/api/reset/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto r = Http(st_.port(), "POST", c.target, c.body, kCrossSiteForm);
    EXPECT_EQ(r.status, 403u);
    EXPECT_EQ(r.body, api::kCrossSite);
    // A browser without Sec-Fetch-Site still sends the form's Origin.
    r = Http(st_.port(), "POST", c.target, c.body, {{"Origin", "null"}, {"Content-Type", "text/plain"}});
    EXPECT_EQ(r.status, 403u);
  }
  EXPECT_EQ(Http(st_.port(), "GET", "/api/integration/").body, integrationBefore);
  EXPECT_EQ(configuration(), configurationBefore);
  EXPECT_EQ(Http(st_.port(), "GET", "/api/mesure").body, "[]");
  EXPECT_THAT(nmcliCalls(), ::testing::IsEmpty());
  EXPECT_THAT(st_.Calls(), Not(::testing::Contains(HasSubstr("mesurefail"))));

  // A plain POST, as curl or the ERP sends it, still works; so does the station's own page.
  auto plain = Http(st_.port(), "POST", "/api/configuration/", R"({"ShowGrid":true})");
  EXPECT_EQ(plain.status, 200u) << plain.body;
  const std::string own = "http://127.0.0.1:" + std::to_string(st_.port());
  auto page = Http(st_.port(), "POST", "/api/configuration/", R"({"ShowGrid":false})",
                   {{"Host", "127.0.0.1:" + std::to_string(st_.port())},
                    {"Sec-Fetch-Site", "same-origin"},
                    {"Origin", own},
                    {"Content-Type", "application/json"}});
  EXPECT_EQ(page.status, 200u) << page.body;
}

// Hosts that only begin like the station's, on a station named with and
// without its port: each is another site, and only the exact origin acts.
TEST_F(Security, LookAlikeOriginsAreOtherSites) {
  const std::string port = std::to_string(st_.port());
  for (const std::string& host : {std::string("127.0.0.1"), "127.0.0.1:" + port}) {
    SCOPED_TRACE("Host: " + host);
    const std::string suffix = host.substr(std::string_view("127.0.0.1").size());
    for (const std::string& referer :
         {"http://127.0.0.1.attacker.example" + suffix + "/", "http://127.0.0.1x" + suffix + "/",
          "http://127.0.0.1" + suffix + "@evil.example/"}) {
      SCOPED_TRACE(referer);
      auto r = Http(st_.port(), "GET", "/api/poweroff/", {}, {{"Host", host}, {"Referer", referer}});
      EXPECT_EQ(r.status, 403u) << r.body;
    }
    for (const std::string& origin : {"http://127.0.0.1.evil.example" + suffix, "http://127.0.0.1" + suffix + "/x"}) {
      SCOPED_TRACE(origin);
      auto r = Http(st_.port(), "POST", "/api/configuration/", R"({"ShowGrid":true})",
                    {{"Host", host}, {"Origin", origin}, {"Content-Type", "text/plain"}});
      EXPECT_EQ(r.status, 403u) << r.body;
    }
    EXPECT_THAT(Http(st_.port(), "GET", "/api/configuration/").body, Not(HasSubstr("\"ShowGrid\":true")));
    auto own = Http(st_.port(), "POST", "/api/configuration/", R"({"ShowGrid":false})",
                    {{"Host", host}, {"Origin", "http://127.0.0.1" + suffix}, {"Content-Type", "text/plain"}});
    EXPECT_EQ(own.status, 200u) << own.body;
  }
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(coreWasAsked()) << "the power-off went to the core: " << st_.ReadFile("core/request.json");
}

TEST_F(Security, ARequestForAForeignHostNameIsRefused) {
  const Headers rebound{{"Host", "rebind.attacker.example"}};
  for (auto target : {"/", "/index.html", "/api/mesure", "/api/configuration/"}) {
    SCOPED_TRACE(target);
    auto r = Http(st_.port(), "GET", target, {}, rebound);
    EXPECT_EQ(r.status, 421u);
    EXPECT_EQ(r.body, api::kMisdirected);
  }
  auto put = Http(st_.port(), "DELETE", "/api/mesure/1", {},
                  {{"Host", "rebind.attacker.example:" + std::to_string(st_.port())},
                   {"Sec-Fetch-Site", "same-origin"},
                   {"Origin", "http://rebind.attacker.example:" + std::to_string(st_.port())}});
  EXPECT_EQ(put.status, 421u);

  auto ws = Http(st_.port(), "GET", "/ws/notifier", {},
                 {{"Host", "rebind.attacker.example"},
                  {"Upgrade", "websocket"},
                  {"Connection", "Upgrade"},
                  {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
                  {"Sec-WebSocket-Version", "13"}});
  EXPECT_EQ(ws.status, 421u);

  // The station's own names pass; a request without Host (HTTP/1.0) too.
  for (auto host : {"localhost", "127.0.0.1:1", "[::1]:8080"})
    EXPECT_EQ(Http(st_.port(), "GET", "/api/mesure", {}, {{"Host", host}}).status, 200u) << host;
  std::string raw = fixture::RawExchange(st_.port(), "GET /api/mesure HTTP/1.0\r\n\r\n", 5s);
  EXPECT_TRUE(raw.starts_with("HTTP/1.1 200 ")) << raw;
  raw = fixture::RawExchange(st_.port(), "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n\r\n", 5s);
  EXPECT_TRUE(raw.starts_with("HTTP/1.1 400 ")) << raw;
}

TEST_F(Security, HalfSentHeadersFromOneAddressDoNotStopTheOthers) {
  raiseOwnFileLimit();
  std::vector<int> attacker;
  for (int i = 0; i < 1100; ++i) {
    int fd = fixture::Connect(st_.port(), "127.0.0.3");
    if (fd < 0) break;
    attacker.push_back(fd);
    fixture::SendAll(fd, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
  }
  ASSERT_EQ(attacker.size(), 1100u) << "cannot connect from 127.0.0.3";
  // Beyond the address's share its connections that waited longest make room
  // for its newer ones, at once.
  auto endedNow = [&] {
    std::size_t n = 0;
    for (int fd : attacker) {
      pollfd p{fd, POLLIN, 0};
      n += ::poll(&p, 1, 0) > 0 ? 1 : 0;
    }
    return n;
  };
  EXPECT_TRUE(fixture::Eventually([&] { return endedNow() >= 1100 - http::kMaxConnections / http::kClientShare; }, 5s))
      << endedNow();

  auto r = Http(st_.port(), "GET", "/api/mesure");
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body, "[]");
  std::cout << "station with 1 100 half-sent heads: " << memoryOf(st_.pid()) << "\n";

  // The held ones end at the head's deadline.
  std::size_t closed = 0;
  for (int fd : attacker) closed += fixture::ClosedWithin(fd, http::kHeadDeadline + 10s) ? 1 : 0;
  EXPECT_EQ(closed, attacker.size());
  for (int fd : attacker) ::close(fd);
  EXPECT_TRUE(st_.Running());
}

// Four addresses holding idle connections by the hundred once took every place:
// 29 of 30 requests from another client were closed unanswered. A new
// connection now takes the place of the one that waited longest.
TEST_F(Security, IdleConnectionsFromManyAddressesMakeRoomForAnotherClient) {
  raiseOwnFileLimit();
  // Every idle connection below dies at its head's deadline; this is before the first.
  const auto started = std::chrono::steady_clock::now();
  std::vector<int> idle;
  for (const char* from : {"127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6"})
    for (int i = 0; i < 384; ++i) {
      int fd = fixture::Connect(st_.port(), from);
      ASSERT_GE(fd, 0) << "cannot connect from " << from;
      idle.push_back(fd);
    }
  int served = 0;
  for (int i = 0; i < 30; ++i) served += Http(st_.port(), "GET", "/api/mesure").status == 200 ? 1 : 0;
  if (std::chrono::steady_clock::now() - started >= http::kHeadDeadline)
    GTEST_SKIP() << "too slow a machine: the idle connections reached their deadline first";
  EXPECT_EQ(served, 30);
  std::cout << "station with " << idle.size() << " idle connections from 4 addresses: " << memoryOf(st_.pid()) << "\n";
  for (int fd : idle) ::close(fd);
  EXPECT_TRUE(st_.Running());
}

// Clients that ask for a large reply and never read it once held their
// replies (60 of /api/measurement held 480 MB) and both export places for as long
// as they liked.
TEST_F(Security, AReplyTheClientStopsTakingIsDroppedAtItsSendDeadline) {
  {
    SQLite::Database db(st_.Path("station.db").string(), SQLite::OPEN_READWRITE);
    SQLite::Transaction batch(db);
    SQLite::Statement insert(
        db,
        "INSERT INTO `mesures` (`barcode`, `mesure_time`, `weight`, `long`, `height`, `widht`, "
        "`photo`, `integration_complited`) VALUES (?, '2024-05-01 08:00:00', 1250, 300, 200, 100, ?, '')");
    for (int i = 0; i < 40000; ++i) {
      insert.bind(1, "parcel-" + std::to_string(i));
      insert.bind(2, i < 40 ? "photo" : "");
      insert.exec();
      insert.reset();
    }
    // The first 40 with a photo of 256 KiB each, one file under their names.
    st_.WriteFile("photos/1.png", std::string(256 << 10, 'p'));
    for (int id = 2; id <= 40; ++id)
      fs::create_hard_link(st_.Path("photos/1.png"), st_.Path("photos/" + std::to_string(id) + ".png"));
    batch.commit();
  }
  std::cout << "station with 40 000 records: " << memoryOf(st_.pid()) << "\n";
  std::vector<int> stalled;
  for (int i = 0; i < 2; ++i) stalled.push_back(stalledRequest(st_.port(), "/api/export.zip"));
  for (int i = 0; i < 4; ++i) stalled.push_back(stalledRequest(st_.port(), "/api/mesure"));
  for (int fd : stalled) ASSERT_GE(fd, 0);
  // Once both exports have begun their replies, they hold both export places.
  for (int i = 0; i < 2; ++i) {
    pollfd begun{stalled[i], POLLIN, 0};
    ASSERT_EQ(::poll(&begun, 1, 30000), 1) << "export " << i << " never began";
  }
  EXPECT_EQ(Http(st_.port(), "GET", "/api/export.zip").status, 503u);
  std::cout << "with 2 exports and 4 listings nobody reads: " << memoryOf(st_.pid()) << "\n";

  for (std::size_t i = 0; i < stalled.size(); ++i)
    EXPECT_TRUE(resetWithin(stalled[i], http::kSendDeadline + 20s)) << "stalled request " << i;
  std::cout << "after they were dropped: " << memoryOf(st_.pid()) << "\n";
  // Their places go with them.
  EXPECT_TRUE(fixture::Eventually([&] { return Http(st_.port(), "GET", "/api/export.zip").status == 200; }, 5s))
      << "an export cut short leaves its place, and the station, whole";
  for (int fd : stalled) ::close(fd);
}

TEST_F(Security, LargeUnfinishedBodiesAndFramesAreRefusedWithoutTakingThemIn) {
  raiseOwnFileLimit();
  std::cout << "idle station: " << memoryOf(st_.pid()) << "\n";
  const std::string chunk(256 << 10, 'x');
  std::vector<int> bodies;
  // Announced as 4 MiB for the API, sent chunked to the API, and sent to a path no handler takes.
  for (int i = 0; i < 50; ++i) {
    int fd = fixture::Connect(st_.port());
    ASSERT_GE(fd, 0);
    std::string head;
    switch (i % 3) {
      case 0:
        head = "POST /api/mesure HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 4194304\r\n\r\n";
        break;
      case 1:
        head = "POST /api/configuration/ HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n3fffff\r\n";
        break;
      default:
        head = "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 4194304\r\n\r\n";
    }
    fixture::SendAll(fd, head);
    // As much as the kernel takes without the station reading it.
    for (int k = 0; k < 12; ++k) {
      ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n <= 0) break;
    }
    bodies.push_back(fd);
  }
  std::cout << "with 50 unfinished 4 MiB bodies: " << memoryOf(st_.pid()) << "\n";

  // The WebSocket upgrade, then a binary frame that announces 4 MiB.
  std::vector<int> sockets;
  for (int i = 0; i < 50; ++i) {
    int fd = fixture::Connect(st_.port());
    ASSERT_GE(fd, 0);
    fixture::SendAll(fd,
                     "GET /ws/notifier HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    std::string handshake;
    char buf[1024];
    while (handshake.find("\r\n\r\n") == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      ASSERT_GT(::poll(&p, 1, 10000), 0) << "no upgrade reply";
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      ASSERT_GT(n, 0);
      handshake.append(buf, static_cast<std::size_t>(n));
    }
    ASSERT_TRUE(handshake.starts_with("HTTP/1.1 101 ")) << handshake;
    std::string frame = {'\x82', '\xff', 0, 0, 0, 0, 0, '\x40', 0, 0, 1, 2, 3, 4};  // 4 MiB, masked
    fixture::SendAll(fd, frame);
    ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    sockets.push_back(fd);
  }
  std::cout << "with 50 unfinished 4 MiB frames as well: " << memoryOf(st_.pid()) << "\n";

  // Refused from the head or the first chunk, the body never read.
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    SCOPED_TRACE("body " + std::to_string(i));
    std::string got;
    EXPECT_TRUE(fixture::ClosedWithin(bodies[i], 10s, &got));
    EXPECT_TRUE(got.starts_with("HTTP/1.1 413 ")) << got.substr(0, 100);
  }
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    SCOPED_TRACE("socket " + std::to_string(i));
    std::string got;
    EXPECT_TRUE(fixture::ClosedWithin(sockets[i], 10s, &got));
    // The close frame, code 1009: the message is too big.
    EXPECT_THAT(got, HasSubstr(std::string("\x88\x02\x03\xf1", 4)));
  }
  for (int fd : bodies) ::close(fd);
  for (int fd : sockets) ::close(fd);
  std::cout << "after they were closed: " << memoryOf(st_.pid()) << "\n";

  // A JSON body just over the API's bound is refused as well; one within it is read.
  auto over = Http(st_.port(), "POST", "/api/configuration/", std::string(http::kBodyLimit + 1, ' '));
  EXPECT_EQ(over.status, 413u);
  EXPECT_EQ(over.body, "Request Entity Too Large");
  auto within =
      Http(st_.port(), "POST", "/api/configuration/", std::string(http::kBodyLimit - 20, ' ') + R"({"ShowGrid":true})");
  EXPECT_EQ(within.status, 200u) << within.body;
}

// A body for a route that takes none is refused from the head and never read:
// 40 unfinished 4 MiB bodies for GET /metrics once held 160 MB. Only POST,
// PUT and PATCH routes take one, of the API's small size wherever they are.
TEST_F(Security, EveryRouteThatTakesNoBodyRefusesOneFromItsHead) {
  const std::string chunk(256 << 10, 'x');
  struct Case {
    std::string name;
    std::string head;
    std::string status;
  } cases[] = {
      {"metrics", "GET /metrics HTTP/1.1\r\nContent-Length: 4194304\r\n", "413"},
      {"metrics, chunked", "GET /metrics HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n10000", "413"},
      {"a GET of the API", "GET /api/mesure HTTP/1.1\r\nContent-Length: 4194304\r\n", "413"},
      {"a static file", "GET /index.html HTTP/1.1\r\nContent-Length: 4194304\r\n", "413"},
      {"HEAD", "HEAD /metrics HTTP/1.1\r\nContent-Length: 4194304\r\n", "413"},
      {"DELETE", "DELETE /api/mesure/1 HTTP/1.1\r\nContent-Length: 4194304\r\n", "413"},
      {"the WebSocket", "GET /ws/notifier HTTP/1.1\r\nContent-Length: 4194304\r\n", "413"},
      {"a POST over the limit", "POST /api/mesure HTTP/1.1\r\nContent-Length: 65537\r\n", "413"},
      {"more than any route takes", "POST /upload HTTP/1.1\r\nContent-Length: 4194304\r\n", "413"},
      {"no route at all", "POST /upload HTTP/1.1\r\nContent-Length: 60000\r\n", "404"},
      {"no route for the method", "PUT /api/mesure HTTP/1.1\r\nContent-Length: 60000\r\n", "405"},
  };
  std::vector<int> open;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 20 of each, all at once (within one address's share of connections),
    // each with the first 256 KiB of its body: what the station's kernel holds
    // for it is never read into the station.
    for (int i = 0; i < 20; ++i) {
      int fd = fixture::Connect(st_.port());
      ASSERT_GE(fd, 0);
      std::string head = c.head;
      head.insert(head.find("\r\n") + 2, "Host: 127.0.0.1\r\n");
      if (!head.ends_with("10000")) head += "\r\n";
      fixture::SendAll(fd, head);
      (void)::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      open.push_back(fd);
    }
  }
  std::cout << "with 200 unfinished bodies for routes that take none: " << memoryOf(st_.pid()) << "\n";
  for (std::size_t i = 0; i < open.size(); ++i) {
    const auto& c = cases[i / 20];
    SCOPED_TRACE(c.name);
    std::string got;
    EXPECT_TRUE(fixture::ClosedWithin(open[i], 10s, &got)) << "answered from the head, then closed";
    EXPECT_TRUE(got.starts_with("HTTP/1.1 " + c.status + " ")) << got.substr(0, 100);
    ::close(open[i]);
  }
  // Without a body, or with an empty one, the same requests are served.
  EXPECT_EQ(Http(st_.port(), "GET", "/metrics").status, 200u);
  auto empty =
      fixture::RawExchange(st_.port(), "GET /api/mesure HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n");
  EXPECT_TRUE(empty.starts_with("HTTP/1.1 200 ")) << empty;
  EXPECT_TRUE(st_.Running());
}

TEST_F(Security, RequestsWaitingOnTheCoreBeyondTheQueueGet503AtOnce) {
  // No core answers here: each exchange takes its whole deadline.
  std::vector<std::future<fixture::Reply>> triggers;
  for (int i = 0; i < 40; ++i)
    triggers.push_back(std::async(std::launch::async, [&] { return Http(st_.port(), "GET", "/api/mesuretrigger"); }));
  ASSERT_TRUE(fixture::Eventually([&] { return coreWasAsked(); }, 10s));
  auto trivial = Http(st_.port(), "GET", "/api/mesure");
  EXPECT_EQ(trivial.status, 200u);
  std::size_t busy = 0;
  std::size_t stillWaiting = 0;
  for (auto& t : triggers) stillWaiting += t.wait_for(0s) == std::future_status::timeout ? 1 : 0;
  EXPECT_GT(stillWaiting, 0u) << "the trivial GET did not wait for the queue";
  for (auto& t : triggers) {
    auto r = t.get();
    if (r.status == 503) {
      ++busy;
      EXPECT_EQ(r.body, api::kBusy);
    } else {
      EXPECT_EQ(r.status, 500u) << r.body;  // "Mesure error": nobody answered
    }
  }
  EXPECT_EQ(busy, 40 - http::kCoreQueue);
}

class StationPin : public ::testing::Test {
 protected:
  void SetUp() override {
    st_.appConfig = st_.DefaultAppConfig();
    auto at = st_.appConfig.find("TimeFormat");
    st_.appConfig.insert(at, "StationPin = \"2468\"\n");
    ASSERT_TRUE(st_.Start()) << st_.Log();
  }
  fixture::Reply post(const Headers& headers = {}, std::string body = R"({"ShowGrid":true})") {
    return Http(st_.port(), "POST", "/api/configuration/", body, headers);
  }
  Station st_;
};

TEST_F(StationPin, EveryRequestThatActsNeedsIt) {
  auto none = post();
  EXPECT_EQ(none.status, 401u);
  EXPECT_EQ(none.body, "station PIN required");
  EXPECT_EQ(Http(st_.port(), "GET", "/api/poweroff/").status, 401u);
  EXPECT_EQ(Http(st_.port(), "DELETE", "/api/mesure/1").status, 401u);
  EXPECT_EQ(post({{"X-Station-Pin", "1357"}}).status, 401u);
  EXPECT_FALSE(fs::exists(st_.Path("core/request.json")));
  // Reading needs nothing.
  EXPECT_EQ(Http(st_.port(), "GET", "/api/configuration/").status, 200u);
  EXPECT_THAT(Http(st_.port(), "GET", "/api/configuration/").body, Not(HasSubstr("\"ShowGrid\":true")));

  // A script gives it in a header (after the lockout its wrong one earned).
  std::this_thread::sleep_for(http::kPinFirstDelay + 200ms);
  auto script = post({{"X-Station-Pin", "2468"}});
  EXPECT_EQ(script.status, 200u) << script.body;
  EXPECT_THAT(Http(st_.port(), "GET", "/api/configuration/").body, HasSubstr("\"ShowGrid\":true"));
}

TEST_F(StationPin, ABrowserOpensASessionAndWrongPinsAreAnsweredAtOnce) {
  auto wrong = Http(st_.port(), "POST", "/api/session", R"({"pin":"1111"})");
  EXPECT_EQ(wrong.status, 401u);
  EXPECT_EQ(wrong.body, "wrong PIN");
  EXPECT_EQ(wrong.Header("Retry-After"), "1") << "the lockout it earned";
  EXPECT_FALSE(wrong.HasHeader("Set-Cookie"));
  // Inside the lockout even the right PIN is refused uncompared, and says so.
  auto locked = Http(st_.port(), "POST", "/api/session", R"({"pin":"2468"})");
  EXPECT_EQ(locked.status, 429u);
  EXPECT_EQ(locked.body, api::kPinLocked);
  EXPECT_EQ(locked.Header("Retry-After"), "1");
  EXPECT_FALSE(locked.HasHeader("Set-Cookie"));
  std::this_thread::sleep_for(http::kPinFirstDelay + 100ms);
  // The next wrong PIN locks out longer.
  EXPECT_EQ(Http(st_.port(), "POST", "/api/session", R"({"pin":"1111"})").Header("Retry-After"), "2");
  std::this_thread::sleep_for(2 * http::kPinFirstDelay + 100ms);

  auto right = Http(st_.port(), "POST", "/api/session", R"({"pin":"2468"})");
  ASSERT_EQ(right.status, 200u) << right.body;
  std::string cookie = right.Header("Set-Cookie");
  EXPECT_THAT(cookie, HasSubstr("HttpOnly"));
  EXPECT_THAT(cookie, HasSubstr("SameSite=Strict"));
  EXPECT_THAT(cookie, HasSubstr("Path=/"));
  std::string token = cookie.substr(0, cookie.find(';'));
  ASSERT_TRUE(token.starts_with("station_session=")) << cookie;
  EXPECT_THAT(token, Not(HasSubstr("2468")));

  EXPECT_EQ(post({{"Cookie", "theme=dark; " + token}}).status, 200u);
  EXPECT_EQ(post({{"Cookie", "station_session=0123"}}).status, 401u);
  // The session does not lift the cross-site refusal.
  EXPECT_EQ(post({{"Cookie", token}, {"Sec-Fetch-Site", "cross-site"}}).status, 403u);

  EXPECT_THAT(st_.Log(), Not(HasSubstr("2468")));
  EXPECT_THAT(st_.Log(), Not(HasSubstr("1111")));
}

// Guessing from many loopback addresses, as an attacker on the LAN with many
// addresses would: the station-wide budget is spent after a few, then every
// PIN from anywhere is refused at once, the locked address's right one too.
TEST_F(StationPin, GuessesFromManyAddressesSpendOneBudgetAndALockedAddressStaysLocked) {
  // The budget's refill clock starts with the first wrong PIN, after this.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(Http(st_.port(), "POST", "/api/session", R"({"pin":"1111"})").status, 401u);
  const std::string wrongPin = R"({"pin":"1357"})";
  const std::string request =
      "POST /api/session HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
      "Content-Type: application/json\r\nContent-Length: " +
      std::to_string(wrongPin.size()) + "\r\n\r\n" + wrongPin;
  std::map<unsigned, int> statuses;
  int retryAfterAtMost = 0;
  for (int i = 0; i < 1030; ++i) {
    const std::string from = "127.0." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250);
    auto reply = fixture::ParseReply(fixture::RawExchange(st_.port(), request, 10s, from.c_str()));
    ASSERT_TRUE(reply) << "no reply for " << from;
    ++statuses[reply->status];
    if (reply->status == 429) retryAfterAtMost = std::max(retryAfterAtMost, std::stoi(reply->Header("Retry-After")));
  }
  // A slow machine may have seen the budget grow by one PIN per refill time meanwhile.
  const auto refills = static_cast<int>((std::chrono::steady_clock::now() - started) / http::kPinBudgetRefill);
  EXPECT_GE(statuses[401], static_cast<int>(http::kPinBudget) - 1) << "the budget, less the first wrong PIN";
  EXPECT_LE(statuses[401], static_cast<int>(http::kPinBudget) - 1 + refills);
  EXPECT_EQ(statuses[429], 1030 - statuses[401]);
  if (refills > 0) GTEST_SKIP() << "too slow a machine: the station's budget grew before the last checks";
  EXPECT_GT(retryAfterAtMost, 0);
  EXPECT_LE(retryAfterAtMost, http::kPinBudgetRefill.count());

  // The first address, its own lockout long over, is still refused: by the station's.
  auto right = Http(st_.port(), "POST", "/api/session", R"({"pin":"2468"})");
  EXPECT_EQ(right.status, 429u);
  EXPECT_EQ(right.body, api::kPinLocked);
  EXPECT_FALSE(right.HasHeader("Set-Cookie"));
  auto header = post({{"X-Station-Pin", "2468"}});
  EXPECT_EQ(header.status, 429u);
  EXPECT_GT(std::stoi(header.Header("Retry-After")), 0);
  EXPECT_THAT(Http(st_.port(), "GET", "/api/configuration/").body, Not(HasSubstr("\"ShowGrid\":true")));
}

TEST(StationPinSetting, APinOfFewerThanFourCharactersStopsTheStationAtStart) {
  Station st;
  st.appConfig = st.DefaultAppConfig();
  st.appConfig.replace(st.appConfig.find("Debug = true"), 12, "Debug = false");
  st.appConfig.insert(st.appConfig.find("TimeFormat"), "StationPin = \"246\"\n");
  st.Launch();
  EXPECT_EQ(st.WaitExit(), 1);
  EXPECT_THAT(st.Log(), HasSubstr("StationPin: a PIN of fewer than 4 characters"));
  EXPECT_THAT(st.Log(), Not(HasSubstr("246\n")));
}

TEST_F(Security, WithoutAPinNothingIsAsked) {
  EXPECT_EQ(Http(st_.port(), "POST", "/api/configuration/", R"({"ShowGrid":true})").status, 200u);
  auto session = Http(st_.port(), "POST", "/api/session", R"({"pin":"x"})");
  EXPECT_EQ(session.status, 200u);
  EXPECT_FALSE(session.HasHeader("Set-Cookie"));
}

}  // namespace
