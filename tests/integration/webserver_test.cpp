// The web server of the real binary in a temp station: static mounts, the
// answers the server gives by itself, the WebSocket route, and traffic that
// must neither crash the process nor stop it serving the next client.

#include "fixture.h"
#include "http/limits.h"
#include "wsclient.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

using namespace apiserver;

namespace {

namespace fs = std::filesystem;
using fixture::Station;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// One station for the whole suite: every case here leaves it as it found it.
class WebServer : public ::testing::Test {
 protected:
  // Runs once, before the first case. x.css exists only under public and y.css only under
  // www/public, so a request for either shows which directory answered.
  static void SetUpTestSuite() {
    st_ = new Station();
    st_->WriteFile("www/index.html", "<h1>station</h1>");
    st_->WriteFile("www/app.js", "export {}");
    st_->WriteFile("www/sub/index.html", "<p>sub</p>");
    st_->WriteFile("www/public/y.css", "www y");
    st_->WriteFile("public/x.css", "public x");
    st_->WriteFile("www/big.bin", std::string(3 << 20, 'b'));  // beyond what is kept in memory
    st_->WriteFile("secret.txt", "secret");
    // A relative link target resolves from the link's own directory, so ../secret.txt inside www
    // names the station's secret.txt, and .. names the station's root. Only link-in.html stays
    // inside its mount and may be served.
    fs::create_symlink("../secret.txt", st_->Path("www/link-out"));
    fs::create_symlink(st_->Path("secret.txt"), st_->Path("public/abs-link-out"));
    fs::create_symlink("..", st_->Path("www/up"));
    fs::create_symlink("index.html", st_->Path("www/link-in.html"));
    ASSERT_TRUE(st_->Start()) << st_->Log();
  }
  static void TearDownTestSuite() {
    delete st_;
    st_ = nullptr;
  }
  // Runs after each case, so a dead or stuck station is reported against the case that caused it.
  void TearDown() override {
    // Whatever a case did, the station still serves.
    EXPECT_TRUE(st_->Running()) << st_->Log();
    EXPECT_EQ(fixture::Http(st_->port(), "GET", "/").body, "<h1>station</h1>");
  }

  unsigned short port() const { return st_->port(); }
  static Station* st_;
};

Station* WebServer::st_ = nullptr;

TEST_F(WebServer, LogsWhereItListens) {
  // The closing newline pins the whole number: without it, port 4000 would also be found in a line
  // that names 40001.
  EXPECT_TRUE(st_->WaitForLog("HTTP server listening on 0.0.0.0:" + std::to_string(port()) + "\n")) << st_->Log();
}

// A query string takes no part in finding the file and is left out of the 404 text. A method the
// server does not accept, lower-case get included, gets 400 even on a path that exists.
// /public/y.css is not in public and falls through to www/public, while z.css is in neither and
// ends as a 404.
TEST_F(WebServer, ServesTheFrontEndAndAnswersTheRestItself) {
  struct Case {
    std::string method, target;
    unsigned status;
    std::string body;
    std::string contentType = "text/plain; charset=utf-8";
    std::string allow = "";
  } cases[] = {
      {"GET", "/", 200, "<h1>station</h1>", "text/html; charset=utf-8"},
      {"GET", "/index.html", 200, "<h1>station</h1>", "text/html; charset=utf-8"},
      {"GET", "/?v=2", 200, "<h1>station</h1>", "text/html; charset=utf-8"},
      {"GET", "/app.js", 200, "export {}", "text/javascript; charset=utf-8"},
      {"GET", "/sub", 200, "<p>sub</p>", "text/html; charset=utf-8"},
      {"GET", "/sub/", 200, "<p>sub</p>", "text/html; charset=utf-8"},
      {"GET", "/link-in.html", 200, "<h1>station</h1>", "text/html; charset=utf-8"},
      {"GET", "/public/x.css", 200, "public x", "text/css; charset=utf-8"},
      {"GET", "/PUBLIC/x.css", 200, "public x", "text/css; charset=utf-8"},
      {"GET", "/public/y.css", 200, "www y", "text/css; charset=utf-8"},
      {"GET", "/public/z.css", 404, "Cannot GET /public/z.css"},
      {"GET", "/api/doesnotexist", 404, "Cannot GET /api/doesnotexist"},
      {"GET", "/api/doesnotexist?x=1", 404, "Cannot GET /api/doesnotexist"},
      {"POST", "/api/doesnotexist", 404, "Cannot POST /api/doesnotexist"},
      {"DELETE", "/index.html", 404, "Cannot DELETE /index.html"},
      {"OPTIONS", "/", 404, "Cannot OPTIONS /"},
      {"FOO", "/", 400, "Invalid http method"},
      {"get", "/", 400, "Invalid http method"},
      {"PROPFIND", "/", 400, "Invalid http method"},
      {"GET", "/ws/notifier", 426, "Upgrade Required"},
      {"GET", "/ws/notifier/", 426, "Upgrade Required"},
      {"POST", "/ws/notifier", 405, "Cannot POST /ws/notifier", "text/plain; charset=utf-8", "GET, HEAD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    auto r = fixture::Http(port(), c.method, c.target);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.Header("Content-Type"), c.contentType);
    EXPECT_EQ(r.Header("Allow"), c.allow);
    EXPECT_EQ(r.Header("Content-Length"), std::to_string(c.body.size()));
    EXPECT_TRUE(r.HasHeader("Date"));
    EXPECT_FALSE(r.HasHeader("Server"));
  }
}

// A HEAD reply announces a length but sends no body, so the raw exchange asks for the connection
// to be closed and takes all that arrived before that.
TEST_F(WebServer, HeadAnswersLikeGetWithoutTheBody) {
  for (std::string target : {"/", "/public/x.css", "/missing", "/ws/notifier", "/big.bin"}) {
    SCOPED_TRACE(target);
    auto get = fixture::Http(port(), "GET", target);
    std::string raw =
        fixture::RawExchange(port(), "HEAD " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    auto head = fixture::ParseReply(raw, true);
    ASSERT_TRUE(head) << raw;
    EXPECT_TRUE(raw.ends_with("\r\n\r\n")) << "no body";
    EXPECT_EQ(head->status, get.status);
    EXPECT_EQ(head->Header("Content-Type"), get.Header("Content-Type"));
    // A 404 names the method it refuses.
    std::string body = get.status == 404 ? "Cannot HEAD " + target : get.body;
    // For /missing, "Cannot GET /missing" has 19 bytes and the HEAD text 20, so the length cannot
    // be compared with the GET reply directly.
    EXPECT_EQ(head->Header("Content-Length"), std::to_string(body.size()));
  }
}

// Asks for the same path after each change on disk, so a copy kept from an earlier request would
// show as old content, or as a 200 after the removal.
TEST_F(WebServer, ServesLargeFilesWholeAndNoticesChangedFiles) {
  auto big = fixture::Http(port(), "GET", "/big.bin");
  EXPECT_EQ(big.status, 200);
  EXPECT_EQ(big.body, std::string(3 << 20, 'b'));

  st_->WriteFile("www/changing.txt", "first");
  EXPECT_EQ(fixture::Http(port(), "GET", "/changing.txt").body, "first");
  st_->WriteFile("www/changing.txt", "second");
  EXPECT_EQ(fixture::Http(port(), "GET", "/changing.txt").body, "second");
  fs::remove(st_->Path("www/changing.txt"));
  EXPECT_EQ(fixture::Http(port(), "GET", "/changing.txt").status, 404);
}

// Targets go into a raw request so that dots and escapes reach the server as written. Joined to
// the public directory as a file path, /public/../secret.txt would name the station's secret.txt,
// yet it must be a 404. %252e decodes once to %2e, and only a second decoding would make it a dot.
// /link-out holds no dots at all, so checking the path text alone cannot refuse it.
TEST_F(WebServer, NoPathLeadsOutOfTheMountedDirectories) {
  const char* targets[] = {
      "/../secret.txt",
      "/..%2fsecret.txt",
      "/..%2Fsecret.txt",
      "/%2e%2e/secret.txt",
      "/%2E%2E%2Fsecret.txt",
      "/.%2e/secret.txt",
      "/./../secret.txt",
      "/sub/../../secret.txt",
      "/public/../secret.txt",
      "/public/../../secret.txt",
      "/public/%2e%2e/%2e%2e/secret.txt",
      "/public/..%2f..%2fsecret.txt",
      "/%252e%252e/secret.txt",
      "/link-out",
      "/public/abs-link-out",
      "/up/secret.txt",
      "/up/configs/appconfig.toml",
      "/secret.txt%00.html",
      "/%00",
      "/..\\secret.txt",
      "//secret.txt",
      "/configs/appconfig.toml",
      "http://127.0.0.1/../secret.txt",
  };
  for (const char* target : targets) {
    SCOPED_TRACE(target);
    std::string raw = fixture::RawExchange(
        port(), std::string("GET ") + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    auto r = fixture::ParseReply(raw);
    ASSERT_TRUE(r) << raw;
    EXPECT_EQ(r->status, 404);
    EXPECT_TRUE(r->body.starts_with("Cannot GET /")) << r->body;
    // The 404 text repeats the path, so the word secret appears in correct answers too. The file's
    // content is looked for as a word ending a line, and below as the whole body.
    EXPECT_THAT(raw, Not(HasSubstr("secret\r")));
    EXPECT_THAT(r->body, Not(HasSubstr("Port =")));
    EXPECT_NE(r->body, "secret");
  }
}

// The first row sends only headers, so the announced length alone must bring the 413, even on a
// path without a route. In the chunked row 10001 is hexadecimal, 65537 bytes, matching the string
// after it. No request asks for the connection to close, but each answer must announce it, since
// the unread rest of a refused message could be taken for the next request.
TEST_F(WebServer, RefusesWhatItCannotAcceptBeforeAnyHandler) {
  struct Case {
    std::string name;
    std::string request;
    std::string status;  // the start of the status line
    std::string body;
  } cases[] = {
      {"body over the limit announced, no route",
       "POST /api/x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(http::kBodyLimit + 1) +
           "\r\n\r\n",
       "HTTP/1.1 413 ", "Request Entity Too Large"},
      {"chunked body over the limit",
       "POST /api/configuration/ HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n10001\r\n" +
           std::string(0x10001, 'c') + "\r\n0\r\n\r\n",
       "HTTP/1.1 413 ", "Request Entity Too Large"},
      {"headers over 4096 bytes", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(5000, 'h') + "\r\n\r\n",
       "HTTP/1.1 431 ", "Request Header Fields Too Large"},
      {"target over 4096 bytes", "GET /" + std::string(5000, 't') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
       "HTTP/1.1 431 ", "Request Header Fields Too Large"},
      {"garbage", "GARBAGE\r\n\r\n", "HTTP/1.1 400 ", "Bad Request"},
      {"header without colon", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nno colon here\r\n\r\n", "HTTP/1.1 400 ",
       "Bad Request"},
      {"bad version", "GET / HTTP/9\r\n\r\n", "HTTP/1.1 400 ", "Bad Request"},
      {"two lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", "HTTP/1.1 400 ",
       "Bad Request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string raw = fixture::RawExchange(port(), c.request, 5s);
    EXPECT_TRUE(raw.starts_with(c.status)) << raw.substr(0, 200);
    auto r = fixture::ParseReply(raw);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, c.body);
    EXPECT_EQ(r->Header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r->Header("Connection"), "close");
  }

  // Within the limit, a path with no route is answered as without a body.
  auto r = fixture::Http(port(), "POST", "/api/x", std::string(http::kBodyLimit, 'a'));
  // The limit is inclusive: exactly kBodyLimit bytes get through to the 404, and one byte more is
  // the 413 of the first row.
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "Cannot POST /api/x");
}

// Each row lacks or spoils some part of the opening handshake. Only the one asking for version 8
// expects Sec-WebSocket-Version in the reply: the server names the version it speaks when the
// client names another, not when the client names none.
TEST_F(WebServer, AnythingButAValidUpgradeOnTheWebSocketRouteGets426) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  const Headers upgrade{{"Upgrade", "websocket"}, {"Connection", "Upgrade"}};
  auto with = [&](Headers extra) {
    Headers h = upgrade;
    h.insert(h.end(), extra.begin(), extra.end());
    return h;
  };
  struct Case {
    std::string name;
    Headers headers;
    std::string versionHeader;
  } cases[] = {
      {"no upgrade headers", {}, ""},
      {"no key", with({{"Sec-WebSocket-Version", "13"}}), ""},
      {"short key", with({{"Sec-WebSocket-Key", "abc"}, {"Sec-WebSocket-Version", "13"}}), ""},
      {"no version", with({{"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}}), ""},
      {"old version", with({{"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}, {"Sec-WebSocket-Version", "8"}}), "13"},
      {"upgrade to something else",
       {{"Upgrade", "h2c"}, {"Connection", "Upgrade"}, {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = fixture::Http(port(), "GET", "/ws/notifier", "", c.headers);
    EXPECT_EQ(r.status, 426);
    EXPECT_EQ(r.body, "Upgrade Required");
    EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.Header("Sec-WebSocket-Version"), c.versionHeader);
  }
}

// The count is logged before the newcomer is added, so the first client sees 0 and the second 1.
// This holds only if earlier cases left no client connected, and b waits for a's line so that the
// order is fixed.
TEST_F(WebServer, WebSocketClientsJoinTalkAndLeaveAsTheLogShows) {
  wsclient::Client a(port());
  EXPECT_TRUE(st_->WaitForLog("New connection, current connection pull has: 0 clients\n")) << st_->Log();
  EXPECT_FALSE(a.HandshakeHas("Server"));
  EXPECT_TRUE(a.HandshakeHas("Date"));
  wsclient::Client b(port());
  EXPECT_TRUE(st_->WaitForLog("New connection, current connection pull has: 1 clients\n")) << st_->Log();

  a.Send("hello");
  b.SendBinary("bin");
  EXPECT_TRUE(st_->WaitForLog("Message (mt: 1,  msg:  hello)\n")) << st_->Log();
  EXPECT_TRUE(st_->WaitForLog("Message (mt: 2,  msg:  bin)\n")) << st_->Log();

  a.Close();
  EXPECT_TRUE(st_->WaitForLog("Client disconnected from websocket\n")) << st_->Log();
  EXPECT_TRUE(st_->WaitForLog("current connection pull has: 1 clients\n")) << st_->Log();
  b.Drop();
  EXPECT_TRUE(st_->WaitForLog(" current connection pull has: 0 clients\n")) << st_->Log();
  EXPECT_THAT(st_->Log(), HasSubstr("Removing empty connection\n"));
}

// Sends four kinds of bad traffic to one process, then shows with an ordinary client that
// WebSocket messages still arrive.
TEST_F(WebServer, SurvivesBrokenAndHostileTraffic) {
  const unsigned short p = port();
  const std::string request = "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: test\r\n\r\n";

  // Requests cut anywhere, the connection then dropped.
  for (std::size_t cut = 1; cut < request.size(); cut += 3) {
    // The request has 63 bytes, so the cuts run 1, 4, 7 up to 61, where only the final blank line
    // is missing. No cut is a complete request.
    int fd = fixture::Connect(p);
    ASSERT_GE(fd, 0);
    fixture::SendAll(fd, request.substr(0, cut));
    ::close(fd);
  }

  // A slow-loris trickle of a header keeps its connection, and nobody else waits for it.
  std::atomic<bool> trickling = true;
  // The header has 241 bytes and is never completed. At 5 ms a byte it lasts at least 1.2 seconds,
  // unless the flag ends it sooner once the requests below are done.
  std::thread loris([&] {
    int fd = fixture::Connect(p);
    std::string header = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(200, 's');
    for (char ch : header) {
      if (!trickling) break;
      fixture::SendAll(fd, std::string_view(&ch, 1));
      std::this_thread::sleep_for(5ms);
    }
    ::close(fd);
  });
  for (int i = 0; i < 20; ++i) EXPECT_EQ(fixture::Http(p, "GET", "/index.html").status, 200);
  trickling = false;
  loris.join();

  // Many connections opened and dropped, some with half a request, some reset.
  for (int i = 0; i < 3000; ++i) {
    int fd = fixture::Connect(p);
    ASSERT_GE(fd, 0) << "connection " << i;
    // One third of the connections close without a word, one third send "GET /index", and one
    // third send a whole request and reset.
    if (i % 3 == 1) fixture::SendAll(fd, request.substr(0, 10));
    if (i % 3 == 2) {
      // Linger switched on with a time of zero makes close send a reset instead of the normal
      // ending, so the server may meet it while writing its reply.
      linger reset{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      fixture::SendAll(fd, request);
    }
    ::close(fd);
  }

  // Frames no client may send: unmasked, a reserved opcode, a length of 2^63,
  // a fragmented control frame, random bytes.
  const std::string invalidFrames[] = {
      std::string("\x81\x05hello", 7),
      std::string("\x83\x80\x00\x00\x00\x00", 6),
      std::string("\x82\xff\x80\x00\x00\x00\x00\x00\x00\x00\x01\x02\x03\x04", 14),
      std::string("\x09\x80\x00\x00\x00\x00", 6),
      std::string("\xde\xad\xbe\xef\x00\x11\x22\x33\x44", 9),
  };
  // The frames carry explicit lengths because a plain C string would stop at the first zero byte.
  // Each needs its own connection, as the server is expected to end it.
  for (const auto& frame : invalidFrames) {
    wsclient::Client c(p);
    c.WriteRaw(frame);
    EXPECT_TRUE(c.EndsWithin(5s)) << "the server ends such a connection";
  }
  wsclient::Client good(p);
  good.Send("still listening");
  EXPECT_TRUE(st_->WaitForLog("Message (mt: 1,  msg:  still listening)\n"));
  good.Close();
}

// A descriptor without close-on-exec would stay open in a program the station starts, and could
// hold a port or a client's connection after the station itself has gone.
TEST_F(WebServer, EveryDescriptorIsCloseOnExec) {
  ASSERT_GT(st_->pid(), 0);
  const std::string pid = std::to_string(st_->pid());
  wsclient::Client ws(port());  // an accepted connection to look at, besides the listener
  ASSERT_TRUE(st_->WaitForLog("New connection"));
  int sockets = 0;
  for (const auto& fd : fs::directory_iterator("/proc/" + pid + "/fd")) {
    // Standard input, output and error are meant to be inherited.
    if (std::stoi(fd.path().filename().string()) <= 2) continue;
    std::error_code ec;
    if (fs::read_symlink(fd.path(), ec).string().starts_with("socket:")) ++sockets;
    std::ifstream info("/proc/" + pid + "/fdinfo/" + fd.path().filename().string());
    std::string key, flags;
    // Reads pairs of name and value up to the flags line. If the file could not be opened, key
    // stays empty and the check below skips the descriptor.
    while (info >> key >> flags && key != "flags:") {
    }
    // The station opens and closes files as it runs: a descriptor gone since
    // the listing has nothing left to check.
    if (key != "flags:") continue;
    SCOPED_TRACE("fd " + fd.path().filename().string() + " -> " + fs::read_symlink(fd.path(), ec).string());
    // The kernel prints these flags in octal, hence base 8: on x86, 02000002 has the 02000000 bit
    // of O_CLOEXEC set.
    EXPECT_NE(std::stoul(flags, nullptr, 8) & O_CLOEXEC, 0u);
  }
  // The listener and the client above make at least two. Without this the case could pass by
  // looking at nothing.
  EXPECT_GE(sockets, 2);
  ws.Close();
}

// Occupies the station's port before launching it and expects a logged error and a non-zero exit.
// Neither the listening line nor the notifier's start may be logged, so a failed listen has to end
// the start-up before that point.
TEST(WebServerListen, ATakenPortIsLoggedAndTheProcessEndsNonZero) {
  // The station's port was free when the fixture chose it; a test running
  // beside this one may have taken it since, so another station is tried.
  std::unique_ptr<Station> station;
  int blocker = -1;
  for (int attempt = 0; attempt < 5 && blocker < 0; ++attempt) {
    station = std::make_unique<Station>();
    // Close-on-exec keeps the blocker from being inherited by the station launched later.
    blocker = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(station->port());
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(blocker, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(blocker);
      blocker = -1;
    }
  }
  ASSERT_GE(blocker, 0) << "no free port to take";
  ASSERT_EQ(::listen(blocker, 1), 0);
  Station& st = *station;
  st.Launch();
  // The service manager's restart is what brings the server back once the port is free.
  auto status = st.WaitExit(20s);
  ::close(blocker);
  ASSERT_TRUE(status.has_value()) << "still running without a server\n" << st.Log();
  EXPECT_NE(*status, 0);
  EXPECT_THAT(st.Log(), HasSubstr("error run web server  : "));
  EXPECT_THAT(st.Log(), HasSubstr("address already in use"));
  EXPECT_THAT(st.Log(), Not(HasSubstr("HTTP server listening")));
  EXPECT_THAT(st.Log(), Not(HasSubstr("WS: Running new ws notifier")));
}

// Port 0 leaves the choice to the system, so the real number is known only from the log, and the
// request goes to the port read there.
TEST(WebServerListen, PortZeroListensWhereTheSystemChooses) {
  Station st;
  st.appConfig = std::regex_replace(st.appConfig, std::regex("Port = \\d+"), "Port = 0");
  st.WriteFile("www/index.html", "zero");
  st.Launch();
  ASSERT_TRUE(st.WaitForLog("HTTP server listening on 0.0.0.0:")) << st.Log();
  std::smatch m;
  // The match keeps iterators into the searched string, so the log is held in a variable while m
  // is in use.
  std::string log = st.Log();
  ASSERT_TRUE(std::regex_search(log, m, std::regex("HTTP server listening on 0\\.0\\.0\\.0:(\\d+)\n")));
  auto port = static_cast<unsigned short>(std::stoi(m[1]));
  EXPECT_NE(port, 0);
  EXPECT_EQ(fixture::Http(port, "GET", "/").body, "zero");
}

}  // namespace
