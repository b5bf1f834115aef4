/*
 * Runs the audit trail against a real database file and checks its snapshot helpers in memory.
 * Rows go in through Record, either directly or from the Audited wrapper around a handler, and
 * come back through VisitNewest. The fixture opens a pool for each test, and the expected lists
 * count event numbers from 1. Expectations compare exact JSON text, so key order, masked passwords
 * and null for a state not given are all pinned here.
 */
#include "domain/audit/change.h"

#include "api/audited.h"
#include "base/record/json.h"
#include "domain/audit/snapshot.h"
#include "domain/erp/soapauthdata.h"
#include "domain/migration/migration.h"
#include "domain/network/eth.h"
#include "domain/network/mode.h"
#include "scratchdb.h"
#include "store/db/open.h"
#include "store/db/store.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>

using namespace apiserver;

namespace {

class Audit : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = scratch::DatabasePath("audit");
    pool_ = scratch::OpenDatabase(path_);
  }
  void TearDown() override {
    // The pool goes first, so the file is not deleted while the pool opened on it still exists.
    pool_.reset();
    std::filesystem::remove(path_);
  }
  // Kept is how many of the newest rows survive the call. A failed ASSERT here leaves only this
  // helper; the test that called it goes on.
  void record(std::string route, std::int64_t kept = audit::kKept) {
    audit::Change c{.Route = std::move(route), .Changed = "[]"};
    ASSERT_TRUE(audit::Record(*pool_, c, kept));
  }
  // The routes listed, newest first.
  std::vector<std::string> listed(std::int64_t limit = -1, std::optional<std::int64_t> before = std::nullopt) {
    // Each row becomes "number route", so "5 e" is event 5 on route e. A limit of -1 means no
    // limit, and before keeps only events with a smaller number.
    std::vector<std::string> out;
    EXPECT_TRUE(audit::VisitNewest(
        *pool_, limit, before, [&](const audit::Change& c) { out.push_back(std::to_string(c.ID) + " " + c.Route); }));
    return out;
  }
  std::filesystem::path path_;
  std::unique_ptr<db::Pool> pool_;
};

TEST_F(Audit, TrimsToTheNewestAndNeverGivesAnEventNumberTwice) {
  // Five events with room for three: 1 and 2 are trimmed away, 3 to 5 stay.
  for (auto route : {"a", "b", "c", "d", "e"}) record(route, 3);
  EXPECT_EQ(listed(), (std::vector<std::string>{"5 e", "4 d", "3 c"}));
  EXPECT_EQ(db::Count<audit::Change>(*pool_).value(), 3);

  // Even with every row gone the counter goes on from where it was.
  for (std::uint64_t id : {3, 4, 5}) ASSERT_TRUE(db::DeleteById<audit::Change>(*pool_, id));
  // The table is empty now, so a number taken from the highest remaining row would start again at
  // 1; 6 is expected.
  record("f", 3);
  EXPECT_EQ(listed(), (std::vector<std::string>{"6 f"}));
}

TEST_F(Audit, ListsNewestFirstWithLimitAndPage) {
  for (auto route : {"a", "b", "c", "d"}) record(route);
  EXPECT_EQ(listed(2), (std::vector<std::string>{"4 d", "3 c"}));
  // The bound itself is left out: before 3 gives events 2 and 1, so a page can start from the last
  // number of the page above it.
  EXPECT_EQ(listed(2, 3), (std::vector<std::string>{"2 b", "1 a"}));
  EXPECT_EQ(listed(-1, 1), std::vector<std::string>{});
  // Zero is a real limit that lists nothing, unlike -1.
  EXPECT_EQ(listed(0), std::vector<std::string>{});
}

TEST_F(Audit, StatesAreWrittenAsJsonAndNoneAsNull) {
  // Before and Changed already hold JSON and are embedded as they are, not quoted again as
  // strings. After is not set and comes out as null.
  audit::Change c{.ID = 7,
                  .Time = "2024-03-05T10:20:30+03:00",
                  .Method = "POST",
                  .Route = "/api/reset/",
                  .Client = "127.0.0.1",
                  .Before = R"({"BackendVersion":"1.4.0"})",
                  .Changed = "[]"};
  EXPECT_EQ(record::ToJson(c),
            R"({"event":7,"time":"2024-03-05T10:20:30+03:00","method":"POST","route":"/api/reset/",)"
            R"("client":"127.0.0.1","before":{"BackendVersion":"1.4.0"},"after":null,"changed":[]})");
}

TEST(AuditSnapshot, PasswordsAreMaskedYetAChangeOfOneIsNamed) {
  erp::SOAPAuthData was{.Url = "http://erp/ws", .User = "u", .Pass = "old secret"};
  erp::SOAPAuthData now = was;
  now.Pass = "new secret";
  EXPECT_EQ(audit::Snapshot(was), R"({"Url":"http://erp/ws","User":"u","Pass":"********","Devurl":""})");
  // Both passwords mask to the same eight asterisks, so comparing snapshots would miss the change;
  // ChangedKeys has to compare the records themselves.
  EXPECT_EQ(audit::Snapshot(was), audit::Snapshot(now));
  EXPECT_EQ(audit::ChangedKeys(&was, now), (std::vector<std::string_view>{"Pass"}));
  EXPECT_EQ(audit::ChangedKeys(&was, was), std::vector<std::string_view>{});
  // No password stays visibly empty: whether there is one is no secret.
  now.Pass.clear();
  EXPECT_EQ(audit::Snapshot(now), R"({"Url":"http://erp/ws","User":"u","Pass":"","Devurl":""})");

  network::Network n{.WIFIPASSWD = "pass phrase"};
  EXPECT_EQ(audit::Snapshot(n).find("pass phrase"), std::string::npos);
}

TEST(AuditSnapshot, ChangedKeys) {
  network::Wifi before;
  before.Ip = "10.0.0.5";
  before.WifiName = "shop";
  // Equal on both sides, so a plain comparison would not report it.
  before.WifiPass = "********";
  network::Wifi after = before;
  after.Ip = "10.0.0.6";
  // The station never keeps the Wi-Fi password, so each save counts as setting it.
  EXPECT_EQ(audit::ChangedKeys(&before, after), (std::vector<std::string_view>{"Ip", "WifiPass"}));
  // With nothing before, the keys that are set; the key that is not in JSON never.
  network::Eth first;
  first.ID = 3;
  first.IsDHCP = true;
  EXPECT_EQ(audit::ChangedKeys<network::Eth>(nullptr, first), (std::vector<std::string_view>{"IsDHCP"}));
  EXPECT_EQ(audit::KeysJson({"Ip", "WifiPass"}), R"(["Ip","WifiPass"])");
}

TEST_F(Audit, WrapperRecordsOnlyWhatTookEffect) {
  struct Setting {
    std::string value;
  } setting{"old"};
  // A stand-in subject: the integration settings record carries its state.
  api::StateReader<erp::SOAPAuthData> read = [&] { return std::optional(erp::SOAPAuthData{.User = setting.value}); };
  // Both lambdas hold setting by reference, so a read before the handler sees "old" and a read
  // after it sees "new".
  auto handler = api::Audited<erp::SOAPAuthData>(*pool_, read, [&](http::Context& c) {
    if (c.body == "refuse") return c.Status(500);
    setting.value = c.body;
  });
  // The refused request runs first and leaves setting alone, so the one row expected still has
  // "old" as its state before.
  for (auto body : {"refuse", "new"}) {
    http::Context c{.method = "POST", .path = "/api/integration/", .body = body, .peer = "127.0.0.3"};
    handler(c);
  }
  std::vector<audit::Change> rows;
  ASSERT_TRUE(audit::VisitNewest(*pool_, -1, std::nullopt, [&](const audit::Change& c) { rows.push_back(c); }));
  // Fatal on purpose, because the checks below index rows[0].
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Route, "/api/integration/");
  EXPECT_EQ(rows[0].Client, "127.0.0.3");
  EXPECT_EQ(rows[0].Before, R"({"Url":"","User":"old","Pass":"","Devurl":""})");
  EXPECT_EQ(rows[0].After, R"({"Url":"","User":"new","Pass":"","Devurl":""})");
  EXPECT_EQ(rows[0].Changed, R"(["User"])");
}

}  // namespace
