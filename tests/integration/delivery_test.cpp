// Delivery to the ERP through the real binary: what the ERP did not take is
// kept in the store and delivered later, by itself, in id order and once, also
// after a restart; a client may post one record at once; an ERP that holds
// every post costs no parcel and no live message; a stop does not wait for a
// post in hand.

#include "erpstation.h"
#include "testcore.h"

#include <SQLiteCpp/Database.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/json.hpp>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using erpstation::kEmpty;
using erpstation::kParcel;
using erpstation::Message;
using ::testing::AnyOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The record ids the ERP was sent, in the order the posts came.
std::vector<std::int64_t> postedIds(const erpserver::Server& erp) {
  static const std::regex kIndex("<m:uniqueIndex>([0-9]+)</m:uniqueIndex>");
  std::vector<std::int64_t> ids;
  for (const auto& r : erp.Requests()) {
    std::smatch m;
    if (std::regex_search(r.body, m, kIndex)) ids.push_back(std::stoll(m[1].str()));
  }
  return ids;
}

class Delivery : public erpstation::ErpStation {
 protected:
  // Measures one parcel and takes it off again; its id.
  std::int64_t parcel() {
    Message m = reading(kParcel);
    EXPECT_EQ(m.state, "measure") << st_.Log();
    EXPECT_EQ(reading(kEmpty).state, "idle");
    return m.id;
  }
  // Keeps the core's readings coming (a silent core is reported many times a
  // second) until every record of ids is delivered.
  bool deliveredWithin(const std::vector<std::int64_t>& ids, std::chrono::seconds timeout) {
    return fixture::Eventually(
        [&] {
          reading(kEmpty);
          for (auto id : ids)
            if (delivered(id) != "OK") return false;
          return true;
        },
        timeout);
  }
  fixture::Reply resend(std::string_view id, const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    return fixture::Http(st_.port(), "POST", "/api/mesure/" + std::string(id) + "/resend", "", headers);
  }
};

TEST_F(Delivery, AnErpDownAtFirstGetsEveryRecordOnceInIdOrderAlsoAcrossARestart) {
  // The pause before the next attempt is no concern of this case: 2 s, not half a minute.
  st_.timings += ",redeliveryFirst=2000";
  erp_.Gone();
  StartStation(1);
  std::vector<std::int64_t> first;
  for (int i = 0; i < 3; ++i) first.push_back(parcel());
  ASSERT_THAT(first, ElementsAre(1, 2, 3));
  // Each outcome is stored, not only told.
  for (auto id : first) EXPECT_EQ(delivered(id), "ERR") << id;

  // Back: the next attempt after the failures takes them all.
  erp_.Serve();
  ASSERT_TRUE(deliveredWithin(first, 90s)) << st_.Log();
  EXPECT_THAT(postedIds(erp_.Serving()), ElementsAre(1, 2, 3));

  // Down again for two more; the station is killed before it tries again.
  erp_.Gone();
  std::vector<std::int64_t> second{parcel(), parcel()};
  ASSERT_THAT(second, ElementsAre(4, 5));
  for (auto id : second) EXPECT_EQ(delivered(id), "ERR") << id;
  st_.Stop();
  erp_.Serve();
  ws_.reset();
  ASSERT_TRUE(st_.Start()) << st_.Log();
  // At its start the station posts what is left, and only that.
  ASSERT_TRUE(deliveredWithin(second, 60s)) << st_.Log();
  EXPECT_THAT(postedIds(erp_.Serving()), ElementsAre(4, 5));
  for (auto id : first) EXPECT_EQ(delivered(id), "OK");
}

TEST_F(Delivery, AResendAnswersWithTheOutcomeAndStoresIt) {
  StartStation(1);
  auto id = parcel();
  ASSERT_TRUE(fixture::Eventually([&] { return delivered(id) == "OK"; })) << st_.Log();
  const std::string n = std::to_string(id);

  erp_.Serving().Answer({.status = 500, .reason = "Internal Server Error"});
  auto failed = resend(n);
  EXPECT_EQ(failed.status, 502u);
  EXPECT_EQ(failed.body, R"({"id":1,"deliveredto1c":"ERR","error":"500 Internal Server Error"})");
  EXPECT_EQ(delivered(id), "ERR");
  // The health line tells the ERP's latest word, whoever asked for the post.
  EXPECT_THAT(fixture::Http(st_.port(), "GET", "/api/status").body, HasSubstr(R"("erp":"ERR")"));

  erp_.Serving().Answer({.body = erpserver::SoapReply("OK")});
  auto ok = resend(n);
  EXPECT_EQ(ok.status, 200u);
  EXPECT_EQ(ok.body, R"({"id":1,"deliveredto1c":"OK"})");
  EXPECT_EQ(delivered(id), "OK");
  EXPECT_THAT(postedIds(erp_.Serving()), ElementsAre(1, 1, 1));
  EXPECT_THAT(fixture::Http(st_.port(), "GET", "/api/status").body, HasSubstr(R"("erp":"OK")"));

  struct Case {
    const char* name;
    std::string id;
    unsigned status;
    std::string body;
  } cases[] = {
      {"no such record", "99", 404, R"({"error_field_name":["record not found"]})"},
      {"not an id", "abc", 500, R"({"error_field_name":["record not found"]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = resend(c.id);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
  }
  // A write route: a page of another site cannot make the station post.
  EXPECT_EQ(resend(n, {{"Sec-Fetch-Site", "cross-site"}}).status, 403u);
  EXPECT_EQ(postedIds(erp_.Serving()).size(), 3u);
}

TEST_F(Delivery, AnErpThatHoldsEveryPostHoldsUpNoParcelAndAStopDoesNotWaitForIt) {
  erp_.Serving().Answer({.body = erpserver::SoapReply("OK"), .delay = 10min});
  StartStation(120);
  constexpr int kParcels = 12;
  int measured = 0, idle = 0;
  for (int i = 1; i <= kParcels; ++i) {
    Message m = reading(kParcel);
    if (m.state == "measure" && m.id == i) ++measured;
    EXPECT_THAT(m.delivered, AnyOf("", "ERR"));
    // The parcel left lying there is told again, and not posted again.
    if (reading(kParcel) == Message{.state = "measure", .id = i, .delivered = m.delivered}) ++measured;
    if (reading(kEmpty).state == "idle") ++idle;
  }
  EXPECT_EQ(measured, 2 * kParcels);
  EXPECT_EQ(idle, kParcels);
  EXPECT_EQ(count(), kParcels);
  EXPECT_EQ(erp_.Serving().Requests().size(), 1u) << "one post at a time, the first still held";
  for (int i = 1; i <= kParcels; ++i) EXPECT_EQ(delivered(i), "ERR");

  // A post in hand is cancelled: the stop takes far less than its two minutes.
  ASSERT_TRUE(erp_.Serving().WaitRequests(1));
  ::kill(st_.pid(), SIGTERM);
  auto status = st_.WaitExit(30s);
  ASSERT_TRUE(status.has_value()) << "the stop waited for the ERP";
  EXPECT_EQ(*status, 0) << st_.Log();
}

TEST_F(Delivery, AParcelStoredWithMeasureNowIsPostedOnce) {
  fixture::TestCore core(st_.Path("core"));
  StartStation(5);
  // The live screen's "Measure now": the trigger, then a POST of what it answered.
  auto measureNow = [&](const std::string& photo) {
    core.SetAnswer({.response = std::string(kParcel), .photo = photo});
    auto taken = fixture::Http(st_.port(), "GET", "/api/mesuretrigger");
    EXPECT_EQ(taken.status, 200u) << taken.body;
    auto stored = fixture::Http(st_.port(), "POST", "/api/mesure", taken.body);
    EXPECT_EQ(stored.status, 200u) << stored.body;
    return std::pair(taken.body,
                     stored.status == 200u ? boost::json::parse(stored.body).as_object()["id"].as_int64() : 0);
  };
  auto [body, first] = measureNow(fixture::TestCore::Photo());
  ASSERT_EQ(first, 1);
  ASSERT_TRUE(fixture::Eventually([&] { return delivered(first) == "OK"; })) << st_.Log();
  // The same answer posted again stores nothing, and posts nothing.
  EXPECT_EQ(fixture::Http(st_.port(), "POST", "/api/mesure", body).status, 500u);

  // Without a whole photo from the core, the parcel is stored and posted all the same.
  auto [cut, second] = measureNow(fixture::TestCore::Photo().substr(0, 100));
  EXPECT_FALSE(boost::json::parse(cut).as_object().contains("photo")) << cut;
  ASSERT_EQ(second, 2);
  ASSERT_TRUE(fixture::Eventually([&] { return delivered(second) == "OK"; })) << st_.Log();
  EXPECT_EQ(fixture::Http(st_.port(), "POST", "/api/mesure", cut).status, 500u) << "posted once only";

  // And the notifier's parcel after them.
  Message m = reading(kParcel);
  EXPECT_EQ(m.id, 3);
  ASSERT_TRUE(fixture::Eventually([&] { return delivered(3) == "OK"; })) << st_.Log();
  EXPECT_THAT(postedIds(erp_.Serving()), ElementsAre(1, 2, 3));
}

TEST_F(Delivery, AnEditOfADeliveredRecordGoesToTheErpAgainAndAnEditThatChangesNothingDoesNot) {
  StartStation(5);
  std::int64_t id = parcel();
  ASSERT_TRUE(deliveredWithin({id}, 30s)) << st_.Log();
  ASSERT_TRUE(erp_.Serving().WaitRequests(1));
  const std::string path = "/api/mesure/" + std::to_string(id);
  const std::string edit = R"({"id":)" + std::to_string(id) + R"(,"barcode":"EDITED-1"})";

  auto r = fixture::Http(st_.port(), "PUT", path, edit);
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(boost::json::parse(r.body).as_object()["deliveredto1c"], "ERR");
  ASSERT_TRUE(erp_.Serving().WaitRequests(2)) << st_.Log();
  EXPECT_THAT(erp_.Serving().Requests().back().body, HasSubstr("EDITED-1"));
  ASSERT_TRUE(deliveredWithin({id}, 30s)) << st_.Log();

  // The same values again: the ERP has them already.
  r = fixture::Http(st_.port(), "PUT", path, edit);
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(boost::json::parse(r.body).as_object()["deliveredto1c"], "");
  EXPECT_EQ(delivered(id), "OK");
}

TEST_F(Delivery, AnIdIsNeverGivenTwiceAlsoInADatabaseMadeBefore) {
  {
    // The measurement table as stations made it before: ids that SQLite may give again.
    SQLite::Database old(st_.Path("station.db").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    old.exec(
        "CREATE TABLE `mesures` (`id` integer,`barcode` text,`mesure_time` text,`weight` integer,`long` "
        "integer,`height` integer,`widht` integer,`photo` text,`integration_complited` text,PRIMARY KEY (`id`))");
    for (int id = 1; id <= 3; ++id)
      old.exec("INSERT INTO mesures VALUES (" + std::to_string(id) + ", '460000000000" + std::to_string(id) +
               "', '2024-03-05 10:00:00', 1500, 300, 200, 100, '', 'OK')");
  }
  StartStation(5);
  {
    SQLite::Database db(st_.Path("station.db").string());
    EXPECT_THAT(db.execAndGet("SELECT sql FROM sqlite_master WHERE name = 'mesures'").getString(),
                HasSubstr("PRIMARY KEY (`id` AUTOINCREMENT)"));
    EXPECT_EQ(db.execAndGet("SELECT group_concat(barcode) FROM (SELECT barcode FROM mesures ORDER BY id)").getString(),
              "4600000000001,4600000000002,4600000000003");
  }
  // The newest record deleted, each time: its id is not the next parcel's.
  for (std::int64_t id : {4, 5}) {
    SCOPED_TRACE(id);
    ASSERT_EQ(fixture::Http(st_.port(), "DELETE", "/api/mesure/" + std::to_string(id - 1)).status, 200u);
    Message m = reading(kParcel);
    EXPECT_EQ(m.state, "measure");
    EXPECT_EQ(m.id, id);
    EXPECT_EQ(reading(kEmpty).state, "idle");
    ASSERT_TRUE(fixture::Eventually([&] { return delivered(id) == "OK"; })) << st_.Log();
  }
  EXPECT_THAT(postedIds(erp_.Serving()), ElementsAre(4, 5));
}

TEST_F(Delivery, TheErpsOkMetByALockedDatabaseIsStoredOnceItFreesAndNotPostedAgain) {
  erp_.Serving().Answer({.body = erpserver::SoapReply("OK"), .hold = true});
  StartStation(60);
  EXPECT_EQ(reading(kParcel).id, 1);
  EXPECT_EQ(reading(kEmpty).state, "idle");
  ASSERT_TRUE(erp_.Serving().WaitRequests(1));
  {
    SQLite::Database other(st_.Path("station.db").string(), SQLite::OPEN_READWRITE);
    other.exec("BEGIN IMMEDIATE");
    // The ERP says "OK" while another writer holds the database past the busy wait.
    erp_.Serving().Release();
    ASSERT_TRUE(st_.WaitForLog("Unable to store the delivery : database is locked", 30s)) << st_.Log();
    other.exec("ROLLBACK");
  }
  ASSERT_TRUE(fixture::Eventually([&] { return delivered(1) == "OK"; }, 30s)) << st_.Log();
  EXPECT_THAT(postedIds(erp_.Serving()), ElementsAre(1));

  // Nor at the next start: the record says "OK".
  erp_.Serving().Answer({.body = erpserver::SoapReply("OK")});
  st_.Stop();
  ws_.reset();
  ASSERT_TRUE(st_.Start()) << st_.Log();
  ASSERT_TRUE(st_.ScannerSettled()) << st_.Log();
  EXPECT_EQ(reading(kParcel).id, 2);
  ASSERT_TRUE(fixture::Eventually([&] { return delivered(2) == "OK"; })) << st_.Log();
  EXPECT_THAT(postedIds(erp_.Serving()), ElementsAre(1, 2));
}

}  // namespace
