/*
 * Tests the hub that passes messages to web socket clients, and the JSON those messages become.
 * Fake clients enter one hub shared by the file, either put there by the fixture or through the
 * notifier's callbacks, and keep the frames they get. Broadcast gives an open client a frame and a
 * callback for the outcome, and a failed outcome gets the client logged and closed. Because the
 * hub outlives each case, teardown has to empty it. The message tests need no hub and compare
 * bytes.
 */
#include "tasks/hub/broadcast.h"

#include "api/measurementsocket.h"
#include "base/record/json.h"
#include "domain/measurement/measurement.h"
#include "tasks/hub/hub.h"
#include "tasks/hub/message.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace apiserver;

namespace {

// The hub a station would own, shared by the cases of this file.
hub::Hub hub;
// Must stay below hub: globals of one file are built in the order they are written, and this one
// is made from the hub.
const http::WebSocketHandler notifier = api::WebSocketMeasureNotifier(hub);

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Writes at once, fails with a text, or stalls (keeps each outcome for the test to give late).
struct FakeClient : hub::WebSocketClient {
  explicit FakeClient(std::string n, bool o = true, std::string f = {})
      : name(std::move(n)), open(o), fail(std::move(f)) {}
  // On success and on a plain failure done runs before SendText returns, so the hub is called back
  // in the middle of its own send. Only a stall puts the outcome off.
  void SendText(std::shared_ptr<const std::string> frame, hub::WriteDone done) override {
    // Tested before the general failure, since "stall" is a non-empty text too and would otherwise
    // be reported as an error.
    if (fail == "stall") {
      waiting.push_back(std::move(done));
      return;
    }
    if (!fail.empty()) return done(errors::Fail(fail));
    got.push_back(*frame);
    // An empty result means the write succeeded.
    done({});
  }
  bool IsOpen() const override { return open; }
  // Kept apart from open: a test clears open to play a peer that went away, while closed proves
  // that Close was called.
  void Close() override {
    open = false;
    closed = true;
  }
  std::string Name() const override { return name; }

  std::string name;
  bool open;
  std::string fail;
  std::vector<std::string> got;
  bool closed = false;
  // Each entry is an outcome still owed to the hub, in the order the frames were sent.
  std::vector<hub::WriteDone> waiting;
};

class HubTest : public ::testing::Test {
 protected:
  // Clears the latest message as well as the clients; otherwise a connection opened in the next
  // case would be greeted with a message from this one.
  void TearDown() override {
    std::lock_guard lock(hub.mu);
    hub.clients.clear();
    hub.last = {};
  }
  // Adds the client straight to the list, without onOpen, so nothing is logged and no latest
  // message is sent. The order of joins is the order of the list.
  std::shared_ptr<FakeClient> join(std::string name, bool open = true, std::string fail = {}) {
    auto c = std::make_shared<FakeClient>(std::move(name), open, std::move(fail));
    std::lock_guard lock(hub.mu);
    hub.clients.push_back(c);
    return c;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    std::lock_guard lock(hub.mu);
    for (const auto& c : hub.clients) out.push_back(c->Name());
    return out;
  }
};

TEST_F(HubTest, BroadcastWithNobodyConnectedLogsNothing) {
  ::testing::internal::CaptureStderr();
  hub::Broadcast(hub, "{}");
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), IsEmpty());
}

TEST_F(HubTest, BroadcastReachesOpenClientsInOrderAndSkipsClosedOnes) {
  auto a = join("a");
  auto closed = join("closed", false);
  auto b = join("b");
  hub::Broadcast(hub, "one");
  hub::Broadcast(hub, "two");
  EXPECT_THAT(a->got, ElementsAre("one", "two"));
  EXPECT_THAT(b->got, ElementsAre("one", "two"));
  EXPECT_THAT(closed->got, IsEmpty());
}

// A client that joined after a failed or stalled one used to miss the message
// the broadcast stopped at.
TEST_F(HubTest, AFailedOrStalledClientCostsTheClientsAfterItNothing) {
  // The failure drives the fake client; told is the text the log must carry, which differs from it
  // for a stall.
  struct Case {
    std::string failure;
    std::string told;  // the failure as the log shows it, once
  };
  // The broken pipe fails during the first broadcast, while the stalled client fails only after
  // both frames were handed over.
  for (const Case& c : {Case{"Broken pipe", "Broken pipe"}, Case{"stall", "client too slow: write queue full"}}) {
    SCOPED_TRACE(c.failure);
    auto a = join("a");
    auto failing = join("failing", true, c.failure);
    // Joins behind the failing client, so it is the one that would lose messages if the broadcast
    // stopped there.
    auto b = join("b");
    ::testing::internal::CaptureStderr();
    hub::Broadcast(hub, "one");
    hub::Broadcast(hub, "two");
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(a->got, ElementsAre("one", "two"));
    EXPECT_THAT(b->got, ElementsAre("one", "two"));
    if (c.failure == "stall") {
      // Its frames wait in its own queue until the queue refuses one; then
      // the frames behind it fail too.
      EXPECT_THAT(log, IsEmpty());
      EXPECT_FALSE(failing->closed);
      // One outcome is outstanding for each of the two broadcasts, as a stalled client still
      // counts as open.
      ASSERT_EQ(failing->waiting.size(), 2u);
      ::testing::internal::CaptureStderr();
      // The callbacks are moved out first, so waiting is empty for the check after the third
      // broadcast. Both report a failure, yet only one log line may follow.
      for (auto& done : std::exchange(failing->waiting, {})) done(errors::Fail(c.told));
      log = ::testing::internal::GetCapturedStderr();
    }
    std::string line = " write: " + c.told + "\n";
    EXPECT_THAT(log, HasSubstr(line));
    // The first and the last match are at the same place only when the line occurs once.
    EXPECT_EQ(log.find(line), log.rfind(line)) << "told once";
    EXPECT_TRUE(failing->closed);

    hub::Broadcast(hub, "three");
    EXPECT_THAT(b->got, ElementsAre("one", "two", "three"));
    EXPECT_TRUE(failing->waiting.empty()) << "a closed client is skipped";
    // Empties the hub for the second case, which joins clients of the same names. The fixture's
    // own teardown then runs once more on an empty hub.
    TearDown();
  }
}

TEST_F(HubTest, PruningKeepsOpenConnectionsInTheirOrder) {
  join("a");
  auto gone = join("gone");
  join("b");
  // Closed only after joining, so the client is still listed when pruning starts.
  gone->open = false;
  ::testing::internal::CaptureStderr();
  api::RemoveClosedWebSocketConnection(hub);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(names(), ElementsAre("a", "b"));
  EXPECT_THAT(log, HasSubstr(" Removing empty connection\n"));
  // The logged list still has gone in it: it shows the connections as they were before the
  // removal.
  EXPECT_THAT(log, HasSubstr(" [a gone b]\n"));
}

TEST_F(HubTest, ConnectionLifeLogsTheCountsBeforeAndAfter) {
  join("a");
  auto conn = std::make_shared<FakeClient>("new");
  ::testing::internal::CaptureStderr();
  notifier.onOpen(conn);
  notifier.onMessage(1, "hello");
  notifier.onMessage(2, "bin");
  // The connection already reports itself closed when onClose runs; afterwards only a is left in
  // the list.
  conn->open = false;
  notifier.onClose(conn);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, HasSubstr(" New connection, current connection pull has: 1 clients\n"));
  EXPECT_THAT(log, HasSubstr(" Message (mt: 1,  msg:  hello)\n"));
  EXPECT_THAT(log, HasSubstr(" Message (mt: 2,  msg:  bin)\n"));
  EXPECT_THAT(log, HasSubstr(" Client disconnected from websocket\n"));
  EXPECT_THAT(log, HasSubstr(" current connection pull has: 1 clients\n"));
  EXPECT_THAT(names(), ElementsAre("a"));
  EXPECT_THAT(conn->got, IsEmpty()) << "a client's message is never answered";
}

TEST_F(HubTest, ANewConnectionGetsTheLatestMessageAndTheStatusKeepsItsFacts) {
  auto first = std::make_shared<FakeClient>("first");
  notifier.onOpen(first);
  EXPECT_THAT(first->got, IsEmpty()) << "nothing told yet";
  hub::Broadcast(hub, R"({"state":"measure","id":4,"deliveredto1c":"ERR"})");
  hub::Broadcast(hub, R"({"state":"server_error","error":"backend_fail","deliveredto1c":""})");
  auto late = std::make_shared<FakeClient>("late");
  notifier.onOpen(late);
  // Only the newest message is replayed, byte for byte. The measurement broadcast before it is not
  // sent to a late client.
  EXPECT_THAT(late->got, ElementsAre(R"({"state":"server_error","error":"backend_fail","deliveredto1c":""})"));

  std::lock_guard lock(hub.mu);
  // The core's silence is not word from it.
  EXPECT_LT(hub.last.coreHeardAt, hub.last.at);
  EXPECT_NE(hub.last.coreHeardAt, std::chrono::system_clock::time_point{});
}

}  // namespace

namespace {

// The front ends read these bytes: keys, order, quoting and what is left out.
TEST(Message, IsWrittenAsTheFrontEndsReadIt) {
  const measurement::Measurement stored{.ID = 12,
                                        .Barcode = "4600000000017",
                                        .MeasureTime = "2026-12-18 05:10:00",
                                        .Weight = 1500,
                                        .Long = 300,
                                        .Height = -2,
                                        .Width = 100,
                                        .Photo = "/photos/12.png",
                                        .IntegrationCompleted = "ERR"};
  // Measured leaves the delivery state empty although the stored record says "ERR", so the
  // delivered message gets its "OK" by hand.
  hub::Message delivered = hub::Measured(stored);
  delivered.IntegrationCompleted = "OK";
  hub::Message waiting = hub::Measured(stored);
  // A zero ID and an empty photo drop their keys from the JSON, whereas deliveredto1c is written
  // even when it is empty.
  waiting.ID = 0;
  waiting.Photo.clear();
  waiting.Waiting = "storage";
  // Sizes and weight go out as quoted text, so -2 becomes "-2", while id stays a bare number.
  const struct {
    hub::Message message;
    std::string json;
  } cases[] = {
      {hub::Told("idle"), R"({"state":"idle","deliveredto1c":""})"},
      {hub::Told("server_error", "no_lidar"), R"({"state":"server_error","error":"no_lidar","deliveredto1c":""})"},
      {hub::Measured(stored),
       R"({"state":"measure","id":12,"barcode":"4600000000017","mesuretime":"2026-12-18 05:10:00",)"
       R"("weight":"1500","long":"300","height":"-2","width":"100","photo":"/photos/12.png","deliveredto1c":""})"},
      {delivered,
       R"({"state":"measure","id":12,"barcode":"4600000000017","mesuretime":"2026-12-18 05:10:00",)"
       R"("weight":"1500","long":"300","height":"-2","width":"100","photo":"/photos/12.png","deliveredto1c":"OK"})"},
      {waiting,
       R"({"state":"measure","waiting":"storage","barcode":"4600000000017","mesuretime":"2026-12-18 05:10:00",)"
       R"("weight":"1500","long":"300","height":"-2","width":"100","deliveredto1c":""})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(record::ToJson(c.message), c.json);
    // Reading the text back and writing it again must give the same bytes, so a key that was left
    // out has to come back as the value that leaves it out.
    hub::Message back;
    ASSERT_TRUE(record::FromJson(c.json, back)) << c.json;
    EXPECT_EQ(record::ToJson(back), c.json);
  }
}

// The REST body of a record and the live message of the same parcel keep one
// shape, so a front end reads either with the same code.
TEST(Message, HasTheShapeOfTheStoredRecordsBody) {
  measurement::Measurement stored{
      .State = "measure", .ID = 3, .Barcode = "A1", .Weight = 9, .Photo = "/p/3.png", .IntegrationCompleted = "OK"};
  hub::Message m = hub::Measured(stored);
  // Copied by hand because Measured does not take it over; without this line the two texts would
  // differ in deliveredto1c.
  m.IntegrationCompleted = stored.IntegrationCompleted;
  EXPECT_EQ(record::ToJson(m), record::ToJson(stored));
}

}  // namespace
