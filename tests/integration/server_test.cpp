// The server in-process, with handler routes of its own: what handlers see and
// how their replies go out, which the station's own table cannot show yet.

#include "http/server.h"

#include "fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <stdexcept>

using namespace apiserver;

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Runs an HTTP server inside the test process and talks to it over loopback, so the tests see
// exactly what a client would. SetUp fills a scratch folder, registers the routes on app_, then
// builds, binds and starts the server; its port, known only after binding, reaches the requests
// through port_. Replies are compared field by field, or as raw bytes where order and framing
// matter. Two latches shared with one route let a test hold a handler open while it sends other
// requests. The last test goes without the fixture and exercises binding alone.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the real name over the XXXXXX, so it needs a mutable buffer, and dir_ can
    // only be set afterwards.
    std::string tmpl = (fs::temp_directory_path() / "server-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    fs::create_directories(dir_ / "www");
    std::ofstream(dir_ / "www/index.html") << "<p>index</p>";

    // The optional id lets one route answer both /api/echo and /api/echo/3, and the reply spells
    // out what the handler was given.
    app_.Get("/api/echo/:id?", [](http::Context& c) {
      std::string out = c.method + " " + c.path + " id=" + std::string(c.Param("id")) + " body=" + c.body;
      c.Send(out);
    });
    app_.Post("/api/echo/:id?", [](http::Context& c) { c.Send("posted " + c.body); });
    app_.Put("/api/echo/:id", [](http::Context& c) { c.Send("put"); });
    app_.Get("/api/json", [](http::Context& c) {
      c.Status(500);
      c.Send(R"({"error_field_name":["x"]})");
    });
    // Fills the reply by hand and marks it as a file, which is what makes it answer Range
    // requests. With ten digits as the body, each byte's value equals its offset.
    app_.Get("/api/csv", [](http::Context& c) {
      c.reply = "0123456789";
      c.contentType = "text/csv; charset=utf-8";
      c.isFile = true;
    });
    app_.Get("/api/silent", [](http::Context&) {});
    app_.Get("/api/throws", [](http::Context&) -> void { throw std::runtime_error("boom"); });
    app_.Get("/api/blocks", [this](http::Context& c) {
      // Signal first, then wait: the test releases the handler only after seeing entered_, so the
      // other order would leave both sides waiting.
      entered_.count_down();
      release_.wait();
      c.Send("released");
    });
    app_.Static("/", (dir_ / "www").string());

    server_ = std::make_unique<http::Server>(app_);
    ASSERT_TRUE(server_->Listen("127.0.0.1", 0));
    server_->Start();
    port_ = server_->Port();
  }
  void TearDown() override {
    // The server goes before the folder it serves. Resetting it here also ends it before the
    // latches, which are declared after it and would otherwise be destroyed first.
    server_.reset();
    fs::remove_all(dir_);
  }

  fs::path dir_;
  http::App app_;
  std::unique_ptr<http::Server> server_;
  unsigned short port_ = 0;
  // A latch cannot be rearmed, so a test may request /api/blocks only once.
  std::latch entered_{1};
  std::latch release_{1};
};

TEST_F(ServerTest, HandlersSeeTheRequestAndTheirRepliesGoOutAsWritten) {
  // The rows show that matching ignores case and a trailing slash while the id keeps its case and
  // its %41 undecoded. PUT needs an id, so /api/echo allows GET, HEAD and POST, and /api/echo/3
  // adds PUT. HEAD comes with GET. A path no handler route matches is a 404, not a 405.
  struct Case {
    std::string method, target, body;
    unsigned status;
    std::string replyBody;
    std::string contentType = "text/plain; charset=utf-8";
    std::string allow;
  } cases[] = {
      {"GET", "/api/echo/AbC%41?q=1", "", 200, "GET /api/echo/AbC%41 id=AbC%41 body="},
      {"GET", "/API/ECHO/", "", 200, "GET /API/ECHO/ id= body="},
      {"POST", "/api/echo", "payload", 200, "posted payload"},
      {"GET", "/api/json", "", 500, R"({"error_field_name":["x"]})"},
      {"GET", "/api/silent", "", 200, ""},
      {"GET", "/api/csv", "", 200, "0123456789", "text/csv; charset=utf-8"},
      {"GET", "/api/throws", "", 500, "Internal Server Error"},
      {"PUT", "/api/echo", "", 405, "Cannot PUT /api/echo", "text/plain; charset=utf-8", "GET, HEAD, POST"},
      {"DELETE", "/api/echo/3", "", 405, "Cannot DELETE /api/echo/3", "text/plain; charset=utf-8",
       "GET, HEAD, POST, PUT"},
      {"PATCH", "/api/none", "", 404, "Cannot PATCH /api/none"},
      {"OPTIONS", "/api/csv", "", 405, "Cannot OPTIONS /api/csv", "text/plain; charset=utf-8", "GET, HEAD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    auto r = fixture::Http(port_, c.method, c.target, c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.replyBody);
    EXPECT_EQ(r.Header("Content-Type"), c.contentType);
    EXPECT_EQ(r.Header("Allow"), c.allow);
    EXPECT_TRUE(r.HasHeader("Date"));
    EXPECT_FALSE(r.HasHeader("Server"));
  }
}

TEST_F(ServerTest, HeadOfAHandlerRouteHasTheGetHeadersAndNoBody) {
  std::string raw = fixture::RawExchange(port_, "HEAD /api/csv HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  auto head = fixture::ParseReply(raw, true);
  ASSERT_TRUE(head) << raw;
  EXPECT_EQ(head->status, 200);
  // Nothing may follow the blank line, although Content-Length still gives the 10 bytes a GET
  // would carry.
  EXPECT_TRUE(raw.ends_with("\r\n\r\n")) << raw;
  EXPECT_EQ(head->Header("Content-Length"), "10");
  EXPECT_EQ(head->Header("Content-Type"), "text/csv; charset=utf-8");
}

TEST_F(ServerTest, FileRepliesHonourOneByteRange) {
  // Of ten bytes, -3 means the last three, 7 to 9, and 8- runs to the end. 10- starts past the
  // last offset, 9, hence 416. A list of ranges or an unreadable one is ignored and the whole body
  // goes out with 200.
  struct Case {
    std::string range;
    unsigned status;
    std::string body;
    std::string contentRange;
  } cases[] = {
      {"bytes=2-4", 206, "234", "bytes 2-4/10"}, {"bytes=-3", 206, "789", "bytes 7-9/10"},
      {"bytes=8-", 206, "89", "bytes 8-9/10"},   {"bytes=10-", 416, "Range Not Satisfiable", "bytes */10"},
      {"bytes=0-1,5-6", 200, "0123456789", ""},  {"bytes=x", 200, "0123456789", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    auto r = fixture::Http(port_, "GET", "/api/csv", "", {{"Range", c.range}});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.Header("Content-Range"), c.contentRange);
  }
  // Static mounts send the whole file whatever the Range says.
  auto r = fixture::Http(port_, "GET", "/index.html", "", {{"Range", "bytes=0-1"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "<p>index</p>");
}

TEST_F(ServerTest, ABlockedHandlerHoldsUpNeitherFilesNorOtherHandlers) {
  auto blocked = std::async(std::launch::async, [&] { return fixture::Http(port_, "GET", "/api/blocks"); });
  // Without this wait the two requests below could finish before the handler blocks, and the test
  // would prove nothing.
  entered_.wait();
  EXPECT_EQ(fixture::Http(port_, "GET", "/").body, "<p>index</p>");
  EXPECT_EQ(fixture::Http(port_, "POST", "/api/echo", "x").body, "posted x");
  // The checks above are EXPECT, not ASSERT, for a reason: returning early would destroy the
  // future, whose destructor waits for a request nobody has released.
  release_.count_down();
  EXPECT_EQ(blocked.get().body, "released");
}

TEST_F(ServerTest, KeepsTheConnectionForPipelinedRequestsAndAnswersInOrder) {
  std::string raw = fixture::RawExchange(port_,
                                         "GET /api/echo/1 HTTP/1.1\r\nHost: x\r\n\r\n"
                                         "POST /api/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nab"
                                         "GET /index.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  // Each reply holds a text the others lack, so the three positions in the stream give the order
  // of the answers, across handlers and static files alike.
  auto first = raw.find("GET /api/echo/1 id=1");
  auto second = raw.find("posted ab");
  auto third = raw.find("<p>index</p>");
  ASSERT_NE(first, std::string::npos) << raw;
  ASSERT_NE(second, std::string::npos) << raw;
  ASSERT_NE(third, std::string::npos) << raw;
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
}

TEST_F(ServerTest, AClientThatExpectsContinueGetsItBeforeSendingItsBody) {
  std::string raw = fixture::RawExchange(port_,
                                         "POST /api/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nExpect: "
                                         "100-continue\r\nConnection: close\r\n\r\nbody");
  EXPECT_TRUE(raw.starts_with("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n")) << raw;
  EXPECT_THAT(raw, HasSubstr("posted body"));

  // Too large: refused at once, and the client never has to send the body.
  raw = fixture::RawExchange(port_,
                             "POST /api/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 4194305\r\nExpect: "
                             "100-continue\r\n\r\n");
  // 4194305 is 4 MiB plus one byte. The 413 has to be the very first thing sent, so no 100
  // Continue may come before it.
  EXPECT_TRUE(raw.starts_with("HTTP/1.1 413 ")) << raw;
}

TEST_F(ServerTest, Http10ClosesUnlessAskedToKeepAlive) {
  std::string raw = fixture::RawExchange(port_, "GET /api/echo HTTP/1.0\r\n\r\n", std::chrono::seconds(5));
  EXPECT_THAT(raw, HasSubstr("Connection: close\r\n"));
  // The server leaves this connection open, so the exchange cannot end by a close and gets a short
  // time limit instead.
  raw = fixture::RawExchange(port_, "GET /api/echo HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
                             std::chrono::milliseconds(300));
  EXPECT_THAT(raw, HasSubstr("Connection: keep-alive\r\n"));
}

TEST(ServerListen, ATakenPortIsAnErrorNotACrash) {
  http::App app;
  http::Server first(app);
  ASSERT_TRUE(first.Listen("127.0.0.1", 0));
  http::Server second(app);
  // Listen alone holds the port; the first server is never started.
  auto taken = second.Listen("127.0.0.1", first.Port());
  ASSERT_FALSE(taken);
  EXPECT_THAT(taken.error().text, HasSubstr("address already in use"));
  // 70000 is above 65535, the highest port, and localhost is a name rather than a numeric address.
  // Both come back as errors.
  EXPECT_FALSE(second.Listen("127.0.0.1", 70000));
  EXPECT_FALSE(second.Listen("localhost", 0));
}

}  // namespace
