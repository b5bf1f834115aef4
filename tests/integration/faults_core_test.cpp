// The core misbehaving, through the real binary: files written in place in
// several steps, answers that are garbage, late or missing. What the station
// keeps, and that it recovers by itself once the core behaves again.

#include "fixture.h"
#include "messages.h"
#include "readings.h"
#include "testcore.h"
#include "wsclient.h"

#include <SQLiteCpp/Database.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>

namespace {

using fixture::Http;
using fixture::Station;
using fixture::TestCore;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

using fixture::kEmpty;
using fixture::kParcel;
// Expected when the answer comes after the deadline or not at all. The whole reply body is
// compared, so key and spelling must match exactly.
constexpr const char* kMeasureError = R"({"error_field_name":["Mesure error"]})";
// Expected when an answer did arrive but cannot be parsed, as opposed to one that never came in
// time.
constexpr const char* kNotMeasured = R"({"error_field_name":["the core did not measure the parcel"]})";

using Message = std::pair<std::string, std::int64_t>;
Message Stored(std::int64_t id) { return {"measure", id}; }

// Each test gets its own station, started in SetUp, so stored ids count from 1 in every test.
class CoreFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(st_.Start()) << st_.Log();
    ASSERT_TRUE(st_.UseNoScanner()) << st_.Log();
  }

  // Reads the database file over a separate connection, so call it only after the notifier message
  // for the last parcel has been read.
  int count() const {
    SQLite::Database db(st_.Path("station.db").string());
    return db.execAndGet("SELECT count(*) FROM `mesures`").getInt();
  }

  // The next notifier message's state and id.
  static Message next(wsclient::Client& ws) {
    fixture::Message m = fixture::ParseMessage(ws.Read(30s));
    return {m.state, m.id};
  }

  Station st_;
};

TEST_F(CoreFaults, ReadingsWrittenInPlaceInTwoStepsAreEachTakenWhole) {
  wsclient::Client ws(st_.port());
  const auto reading = st_.Path("core/automesure.json");
  // Both writes go to the same path, so each message is read before the next write. The empty
  // platform between parcels makes each one new: round 3 must give id 3, not id 2 again.
  for (std::int64_t id = 1; id <= 8; ++id) {
    SCOPED_TRACE(id);
    // Longer than a poll of the notifier, so the half is there to be read.
    TestCore::WriteInTwoSteps(reading, kParcel, 300ms);
    EXPECT_EQ(next(ws), Stored(id)) << st_.Log();
    TestCore::WriteInTwoSteps(reading, kEmpty, 300ms);
    EXPECT_EQ(next(ws).first, "idle");
  }
  EXPECT_EQ(count(), 8);
  // The right ids alone would not show that a half-written file was parsed and then retried; the
  // log would.
  EXPECT_THAT(st_.Log(), ::testing::Not(HasSubstr("Unable to unmarshal item")));
}

TEST_F(CoreFaults, AnAnswerWrittenInPlaceInTwoStepsIsTakenWhole) {
  TestCore core(st_.Path("core"));
  // Set once and used by all three requests below.
  core.SetAnswer({.response = kParcel, .photo = TestCore::Photo(), .splitPause = 400ms});
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    auto r = Http(st_.port(), "GET", "/api/mesuretrigger");
    ASSERT_EQ(r.status, 200u) << r.body << st_.Log();
    // The weight is a JSON string in the reply; a number 1500 would not compare equal.
    EXPECT_EQ(boost::json::parse(r.body).as_object()["weight"], "1500");
  }
}

TEST_F(CoreFaults, AGarbledLateOrMissingAnswerIsRefusedByItsCauseAndTheNextGoodOneIsTaken) {
  TestCore core(st_.Path("core"));
  struct Case {
    const char* name;
    TestCore::Answer answer;
    const char* reply;
  } cases[] = {
      {"garbage", {.response = "\x01\xff{{not json", .photo = TestCore::Photo()}, kNotMeasured},
      {"cut short for good", {.response = R"({"X":100,"Y":3)", .photo = TestCore::Photo()}, kNotMeasured},
      {"after the deadline", {.response = kParcel, .delay = 3500ms, .photo = TestCore::Photo()}, kMeasureError},
      {"silent", {}, kMeasureError},
  };
  // A good answer follows each bad one, so a failure that lingers shows up under the case that
  // caused it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core.SetAnswer(c.answer);
    auto bad = Http(st_.port(), "GET", "/api/mesuretrigger");
    EXPECT_EQ(bad.status, 500u);
    EXPECT_EQ(bad.body, c.reply);
    core.SetAnswer({.response = kParcel, .photo = TestCore::Photo()});
    auto good = Http(st_.port(), "GET", "/api/mesuretrigger");
    EXPECT_EQ(good.status, 200u) << good.body;
  }
  EXPECT_TRUE(st_.Running());
}

TEST_F(CoreFaults, GarbageReadingsAreReportedAndTheNextParcelIsStored) {
  wsclient::Client ws(st_.port());
  TestCore core(st_.Path("core"));
  // In turn: JSON cut short, bytes that are not UTF-8, valid JSON that is no object, and an object
  // whose X is not a number.
  for (const char* garbage : {"{\"X\":", "\xff\xfe", "[]", "{\"X\":\"wide\"}"}) {
    SCOPED_TRACE(garbage);
    core.WriteAutomeasure(garbage);
    EXPECT_EQ(next(ws).first, "server_error");
  }
  core.WriteAutomeasure(kParcel);
  // Id 1 shows that the four garbage readings used up no record id.
  EXPECT_EQ(next(ws), Stored(1));
  EXPECT_EQ(count(), 1);
}

}  // namespace
