/*
 * Checks broadcasting to WebSocket clients and the upkeep of the client list, using fake clients
 * in place of connections. The list is a global hub guarded by its mutex, so the fixture adds
 * clients under the lock and empties the list after each test. A broadcast walks the clients in
 * the order they joined and stops at the first failed write. The later tests drive the pruning
 * function and the open, message and close callbacks, and read the log they write to stderr.
 */
#include "algorythm/sendmessage.h"

#include "settings/websockethub.h"
#include "webserver/handlers/mesureweebsocket.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The state is public so that tests can change it and read it back. A non-empty "fail" makes each
// write fail with that text.
struct FakeClient : settings::WebSocketClient {
  explicit FakeClient(std::string n, bool o = true, std::string f = {})
      : name(std::move(n)), open(o), fail(std::move(f)) {}
  errorsCheck::Status SendText(std::shared_ptr<const std::string> frame, std::chrono::milliseconds b) override {
    // Recorded before the failure check, so a test can see the time limit of a failed write too.
    bound = b;
    if (!fail.empty()) return errorsCheck::Fail(fail);
    got.push_back(*frame);
    return {};
  }
  bool IsOpen() const override { return open; }
  void Close() override {
    open = false;
    // Kept apart from "open" to tell a client that was closed by a call from one that started out
    // closed.
    closed = true;
  }
  std::string Name() const override { return name; }

  std::string name;
  bool open;
  std::string fail;
  std::vector<std::string> got;
  bool closed = false;
  std::chrono::milliseconds bound{};
};

class HubTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The hub outlives the test, so clients left in it would receive the next test's messages and
    // upset its counts.
    std::lock_guard lock(settings::WebSocketHub.mu);
    settings::WebSocketHub.clients.clear();
  }
  std::shared_ptr<FakeClient> join(std::string name, bool open = true, std::string fail = {}) {
    auto c = std::make_shared<FakeClient>(std::move(name), open, std::move(fail));
    std::lock_guard lock(settings::WebSocketHub.mu);
    settings::WebSocketHub.clients.push_back(c);
    // Test and hub share ownership, so a client can still be inspected after the hub has dropped
    // it.
    return c;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    std::lock_guard lock(settings::WebSocketHub.mu);
    for (const auto& c : settings::WebSocketHub.clients) out.push_back(c->Name());
    return out;
  }
};

TEST_F(HubTest, BroadcastWithNobodyConnectedLogsNothing) {
  ::testing::internal::CaptureStderr();
  algorythm::sendMessageToFront("{}");
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), IsEmpty());
}

TEST_F(HubTest, BroadcastReachesOpenClientsInOrderAndSkipsClosedOnes) {
  auto a = join("a");
  auto closed = join("closed", false);
  auto b = join("b");
  algorythm::sendMessageToFront("one", std::chrono::milliseconds(250));
  algorythm::sendMessageToFront("two");
  EXPECT_THAT(a->got, ElementsAre("one", "two"));
  EXPECT_THAT(b->got, ElementsAre("one", "two"));
  EXPECT_THAT(closed->got, IsEmpty());
  // The second call named no limit, so the default has replaced the 250 ms recorded by the first.
  EXPECT_EQ(a->bound, algorythm::kFrontWriteBound);
}

TEST_F(HubTest, FailedWriteEndsTheBroadcastAndClosesThatClient) {
  auto a = join("a");
  auto stalled = join("stalled", true, "i/o timeout");
  auto b = join("b");
  ::testing::internal::CaptureStderr();
  algorythm::sendMessageToFront("one", std::chrono::milliseconds(250));
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, HasSubstr(" write: i/o timeout\n"));
  EXPECT_EQ(stalled->bound, std::chrono::milliseconds(250));
  EXPECT_TRUE(stalled->closed);
  EXPECT_THAT(a->got, ElementsAre("one"));
  EXPECT_THAT(b->got, IsEmpty()) << "clients after the failed one miss this message";

  // The stalled client is closed by now, so it no longer stops the message before it reaches "b".
  algorythm::sendMessageToFront("two");
  EXPECT_THAT(a->got, ElementsAre("one", "two"));
  EXPECT_THAT(b->got, ElementsAre("two")) << "but not the next one";
}

TEST_F(HubTest, PruningKeepsOpenConnectionsInTheirOrder) {
  join("a");
  auto gone = join("gone");
  join("b");
  // Set directly, without Close, like a connection that went away by itself.
  gone->open = false;
  ::testing::internal::CaptureStderr();
  handlers::removingEmptyWebSocketConnection();
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(names(), ElementsAre("a", "b"));
  EXPECT_THAT(log, HasSubstr(" Removing empty connection\n"));
  // The logged list dates from before the pruning, so it still names "gone".
  EXPECT_THAT(log, HasSubstr(" [a gone b]\n"));
}

TEST_F(HubTest, ConnectionLifeLogsTheCountsBeforeAndAfter) {
  join("a");
  auto conn = std::make_shared<FakeClient>("new");
  ::testing::internal::CaptureStderr();
  // The count is logged before the new client is added, hence 1 for "a" alone.
  handlers::WebSocketMesureNotifier.onOpen(conn);
  handlers::WebSocketMesureNotifier.onMessage(1, "hello");
  handlers::WebSocketMesureNotifier.onMessage(2, "bin");
  // The client already reads as closed when onClose receives it; afterwards the count is 1 again
  // and just "a" is left.
  conn->open = false;
  handlers::WebSocketMesureNotifier.onClose(conn);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, HasSubstr(" New connection, current connection pull has: 1 clients\n"));
  EXPECT_THAT(log, HasSubstr(" Message (mt: 1,  msg:  hello)\n"));
  EXPECT_THAT(log, HasSubstr(" Message (mt: 2,  msg:  bin)\n"));
  EXPECT_THAT(log, HasSubstr(" Client disconnected from websocket\n"));
  EXPECT_THAT(log, HasSubstr(" current connection pull has: 1 clients\n"));
  EXPECT_THAT(names(), ElementsAre("a"));
  EXPECT_THAT(conn->got, IsEmpty()) << "a client's message is never answered";
}

}  // namespace
