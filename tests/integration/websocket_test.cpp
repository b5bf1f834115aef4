// The hub and the broadcast in-process, against real WebSocket connections,
// calling Broadcast the way the notifier does.

#include "api/measurementsocket.h"
#include "http/server.h"
#include "tasks/hub/broadcast.h"
#include "tasks/hub/hub.h"

#include "fixture.h"
#include "wsclient.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace apiserver;

namespace {

// The hub a station would own, shared by the cases of this file.
hub::Hub hub;

using namespace std::chrono_literals;

std::size_t hubSize() {
  std::lock_guard lock(hub.mu);
  return hub.clients.size();
}

std::shared_ptr<hub::WebSocketClient> hubAt(std::size_t i) {
  std::lock_guard lock(hub.mu);
  return i < hub.clients.size() ? hub.clients[i] : nullptr;
}

class WebSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      // Each case starts with nothing told yet, so a joiner gets no earlier case's message.
      std::lock_guard lock(hub.mu);
      hub.last = {};
    }
    app_.WebSocket("/ws/notifier", api::WebSocketMeasureNotifier(hub));
    server_ = std::make_unique<http::Server>(app_);
    ASSERT_TRUE(server_->Listen("127.0.0.1", 0));
    server_->Start();
    port_ = server_->Port();
  }
  void TearDown() override {
    server_->Stop();
    EXPECT_EQ(hubSize(), 0u) << "a stopped server leaves no connection in the hub";
  }

  // A client counts as connected once it is in the hub.
  std::unique_ptr<wsclient::Client> join(int receiveBuffer = 0) {
    std::size_t before = hubSize();
    auto c = std::make_unique<wsclient::Client>(port_, "/ws/notifier", receiveBuffer);
    EXPECT_TRUE(fixture::Eventually([&] { return hubSize() == before + 1; }));
    return c;
  }

  http::App app_;
  std::unique_ptr<http::Server> server_;
  unsigned short port_ = 0;
};

TEST_F(WebSocketTest, EveryClientReceivesEveryBroadcastUntilItLeaves) {
  auto a = join();
  auto b = join();
  hub::Broadcast(hub, R"({"status":"idle"})");
  hub::Broadcast(hub, "second");
  EXPECT_EQ(a->Read(), R"({"status":"idle"})");
  EXPECT_EQ(a->Read(), "second");
  EXPECT_EQ(b->Read(), R"({"status":"idle"})");
  EXPECT_EQ(b->Read(), "second");

  a->Close();
  EXPECT_TRUE(fixture::Eventually([] { return hubSize() == 1; }));
  hub::Broadcast(hub, "third");
  EXPECT_EQ(b->Read(), "third");
}

TEST_F(WebSocketTest, AClientThatJoinsLaterGetsTheLatestMessageFirst) {
  auto early = join();
  hub::Broadcast(hub, R"({"state":"idle"})");
  hub::Broadcast(hub, R"({"state":"measure","id":3})");
  EXPECT_EQ(early->Read(), R"({"state":"idle"})");
  EXPECT_EQ(early->Read(), R"({"state":"measure","id":3})");

  // Without waiting for the next reading, and before anything broadcast later.
  auto late = join();
  hub::Broadcast(hub, R"({"state":"idle"})");
  EXPECT_EQ(late->Read(), R"({"state":"measure","id":3})");
  EXPECT_EQ(late->Read(), R"({"state":"idle"})");
  EXPECT_EQ(early->Read(), R"({"state":"idle"})");
}

TEST_F(WebSocketTest, ClientsThatDropWithoutAClosingHandshakeLeaveTheHub) {
  auto a = join();
  auto b = join();
  auto c = join();
  b->Drop();
  EXPECT_TRUE(fixture::Eventually([] { return hubSize() == 2; }));
  a->Close();
  EXPECT_TRUE(fixture::Eventually([] { return hubSize() == 1; }));
  hub::Broadcast(hub, "still here");
  EXPECT_EQ(c->Read(), "still here");
}

TEST_F(WebSocketTest, WhatAClientSendsIsNeverAnswered) {
  auto a = join();
  a->Send("hello");
  a->SendBinary(std::string("\x00\x01", 2));
  // Let the server read both before the broadcast, so an answer would come first.
  std::this_thread::sleep_for(100ms);
  hub::Broadcast(hub, "broadcast");
  EXPECT_EQ(a->Read(), "broadcast");
}

// A client that joined after a stalled one used to miss the message the
// broadcast gave up on, and every broadcast waited for the stalled client.
TEST_F(WebSocketTest, AStalledClientIsDroppedAndTheClientsAfterItGetEveryMessage) {
  auto stalled = join(4096);  // joins first and never reads
  auto healthy = join();
  auto stalledInHub = hubAt(0);

  std::promise<int> received;
  std::thread reader([&] {
    int n = 0;
    while (auto m = healthy->Read()) {
      if (*m == "final") return received.set_value(n);
      ++n;
    }
    received.set_value(-1);
  });

  // Frames big enough to fill the socket buffers and then the stalled client's
  // queue within a few hundred broadcasts, paced so the healthy client keeps up.
  const std::string big(64 << 10, 'x');
  int broadcasts = 0;
  for (; broadcasts < 1000 && stalledInHub->IsOpen(); ++broadcasts) {
    auto done = std::async(std::launch::async, [&] { hub::Broadcast(hub, big); });
    // Generous: only a broadcast that waits on the stalled client fails this.
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready) << "broadcast " << broadcasts << " hung";
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_FALSE(stalledInHub->IsOpen()) << "the stalled client was never given up";
  EXPECT_TRUE(fixture::Eventually([] { return hubSize() == 1; }));

  hub::Broadcast(hub, "final");
  EXPECT_EQ(received.get_future().get(), broadcasts) << "the healthy client missed messages";
  reader.join();
  EXPECT_TRUE(stalled->EndsWithin(10s));
}

}  // namespace
