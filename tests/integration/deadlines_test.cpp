// The server's time bounds in-process, with deadlines of a fraction of a second
// instead of the program's 10, 15 and 20 s: a connection that sends half a
// head, half a body or nothing, or stays idle after its reply, is closed when
// its own deadline passes.

#include "fixture.h"
#include "http/router.h"
#include "http/server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>

using namespace apiserver;

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

TEST(Deadlines, HalfSentBodiesAndIdleConnectionsAreClosedAfterTheirDeadlines) {
  const http::Deadlines d{.head = 200ms, .body = 400ms, .idle = 300ms};
  std::atomic<bool> posted{false};
  http::App app;
  app.Get("/api/mesure", [](http::Context& c) { c.Send("[]"); });
  app.Post("/api/configuration/", [&](http::Context& c) {
    posted = true;
    c.Send("OK");
  });
  http::Server server(app, {.ioThreads = 1, .handlerThreads = 2, .deadlines = d});
  ASSERT_TRUE(server.Listen("127.0.0.1", 0));
  server.Start();
  const auto port = server.Port();

  // Every deadline starts after this moment, so what is measured from it is
  // never shorter than the deadline, however slow the machine.
  const auto began = std::chrono::steady_clock::now();
  int body = fixture::Connect(port);
  ASSERT_GE(body, 0);
  ASSERT_TRUE(fixture::SendAll(
      body, "POST /api/configuration/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n{\"ShowGrid\":"));
  int idle = fixture::Connect(port);
  ASSERT_GE(idle, 0);
  const auto idleAsked = std::chrono::steady_clock::now();
  ASSERT_TRUE(fixture::SendAll(idle, "GET /api/mesure HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  int head = fixture::Connect(port);
  ASSERT_GE(head, 0);
  ASSERT_TRUE(fixture::SendAll(head, "GET /api/mesure HTTP/1.1\r\nHost: 12"));
  int silent = fixture::Connect(port);
  ASSERT_GE(silent, 0);

  std::string reply;
  EXPECT_TRUE(fixture::ClosedWithin(idle, d.idle + 1s, &reply)) << "an idle kept-alive connection";
  EXPECT_THAT(reply, HasSubstr("HTTP/1.1 200 OK")) << "its request was answered first";
  EXPECT_GE(std::chrono::steady_clock::now() - idleAsked, d.idle);
  EXPECT_TRUE(fixture::ClosedWithin(head, d.head + 1s)) << "a half-sent head";
  EXPECT_TRUE(fixture::ClosedWithin(silent, d.head + 1s)) << "a connection that never sends";
  EXPECT_TRUE(fixture::ClosedWithin(body, d.body + 1s)) << "a half-sent body";
  EXPECT_GE(std::chrono::steady_clock::now() - began, d.body);
  for (int fd : {body, idle, head, silent}) ::close(fd);
  EXPECT_FALSE(posted.load()) << "a body never finished never reaches its handler";
  server.Stop();
}

}  // namespace
