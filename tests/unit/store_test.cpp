#include "db/store/store.h"

#include "db/initdb/initdb.h"
#include "db/migration/migration.h"
#include "models/calibration/calibration.h"
#include "models/integration/soapauthdata.h"
#include "models/mesure/mesure.h"
#include "models/net/eth.h"
#include "models/network/network.h"
#include "scratchdb.h"
#include "webserver/handlers/request.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace {

using mesure::Mesure;
using ::testing::HasSubstr;

class Store : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = scratch::DatabasePath("store");
    pool_ = scratch::OpenDatabase(path_);
  }
  void TearDown() override {
    pool_.reset();
    std::filesystem::remove(path_);
  }
  std::vector<std::uint64_t> ids() {
    std::vector<std::uint64_t> out;
    auto all = store::FindAll<Mesure>(*pool_);
    for (const auto& m : all.value()) out.push_back(m.ID);
    return out;
  }
  std::filesystem::path path_;
  std::unique_ptr<db::Pool> pool_;
};

TEST_F(Store, EmptyTable) {
  auto all = store::FindAll<Mesure>(*pool_);
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->empty());
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(store::First<Mesure>(*pool_).error().text, "record not found");
  EXPECT_EQ(store::Last<Mesure>(*pool_).error().text, "record not found");
  EXPECT_EQ(store::Find<Mesure>(*pool_, 7).error().text, "record not found");
  // Not-found reads are reported on standard output with their statement.
  EXPECT_THAT(::testing::internal::GetCapturedStdout(), HasSubstr("record not found [0.000ms] SELECT"));
  EXPECT_EQ(store::Count<Mesure>(*pool_).value(), 0);
  EXPECT_EQ(store::DeleteById<Mesure>(*pool_, 1).value(), 0);
}

TEST_F(Store, CreateAssignsIdsAndNeverGivesOneAgain) {
  for (int i = 0; i < 3; ++i) {
    Mesure m{.Barcode = "b" + std::to_string(i)};
    ASSERT_TRUE(store::Create(*pool_, m));
    EXPECT_EQ(m.ID, static_cast<std::uint64_t>(i + 1));
  }
  EXPECT_EQ(store::First<Mesure>(*pool_)->ID, 1u);
  EXPECT_EQ(store::Last<Mesure>(*pool_)->ID, 3u);
  EXPECT_EQ(store::Count<Mesure>(*pool_).value(), 3);
  EXPECT_EQ(store::DeleteById<Mesure>(*pool_, 3).value(), 1);
  // The deleted largest id is not given again.
  Mesure again{.Barcode = "again"};
  ASSERT_TRUE(store::Create(*pool_, again));
  EXPECT_EQ(again.ID, 4u);

  Mesure withId{.ID = 10, .Barcode = "ten"};
  ASSERT_TRUE(store::Create(*pool_, withId));
  EXPECT_EQ(ids(), (std::vector<std::uint64_t>{1, 2, 4, 10}));
  Mesure duplicate{.ID = 10};
  EXPECT_FALSE(store::Create(*pool_, duplicate));
  ASSERT_TRUE(store::DeleteById<Mesure>(*pool_, 10));
  Mesure next{.Barcode = "next"};
  ASSERT_TRUE(store::Create(*pool_, next));
  EXPECT_EQ(next.ID, 11u);
}

TEST_F(Store, StoredFieldsRoundTripAndMemoryOnlyFieldsDoNot) {
  Mesure m{.State = "measure",
           .Error = "x",
           .Barcode = "4600",
           .MesureTime = "2024-03-03 19:05:09",
           .Weight = -5,
           .Long = 1LL << 40,
           .Height = 3,
           .Widht = 4,
           .Photo = "p.png",
           .IntegrationComplited = "OK"};
  ASSERT_TRUE(store::Create(*pool_, m));
  auto back = store::Find<Mesure>(*pool_, m.ID).value();
  m.State.clear();
  m.Error.clear();
  EXPECT_EQ(record::ToJson(back), record::ToJson(m));

  calibration::Calibration c{.VISUAL_PRESET = 4294967295u, .REGION_OFFSET_X = 58000, .PIC_UNITS = true};
  ASSERT_TRUE(store::Create(*pool_, c));
  EXPECT_EQ(record::ToJson(store::Last<calibration::Calibration>(*pool_).value()), record::ToJson(c));

  integration::SOAPAuthData s{.Url = "http://x", .HttpMethod = "POST", .User = "u", .Pass = "p", .BasicAuth = "B"};
  ASSERT_TRUE(store::Create(*pool_, s));
  auto sback = store::First<integration::SOAPAuthData>(*pool_).value();
  EXPECT_EQ(sback.HttpMethod, "");
  EXPECT_EQ(sback.BasicAuth, "");
  EXPECT_EQ(sback.Pass, "p");

  net::Wifi w;
  w.Ip = "1.2.3.4";
  w.IsDHCP = true;
  w.WifiName = "n";
  ASSERT_TRUE(store::Create(*pool_, w));
  auto wback = store::Last<net::Wifi>(*pool_).value();
  EXPECT_EQ(wback.Ip, "1.2.3.4");
  EXPECT_TRUE(wback.IsDHCP);
  EXPECT_EQ(wback.WifiName, "n");
}

TEST_F(Store, SaveWritesEveryFieldAndInsertsAMissingId) {
  Mesure m{.Barcode = "a", .Weight = 5, .Photo = "p"};
  ASSERT_TRUE(store::Save(*pool_, m));
  EXPECT_EQ(m.ID, 1u);
  Mesure cleared{.ID = 1, .Barcode = "b"};
  ASSERT_TRUE(store::Save(*pool_, cleared));
  auto back = store::Find<Mesure>(*pool_, 1).value();
  EXPECT_EQ(back.Barcode, "b");
  EXPECT_EQ(back.Weight, 0);  // zero values are written too
  EXPECT_EQ(back.Photo, "");
  Mesure missing{.ID = 42, .Barcode = "new"};
  ASSERT_TRUE(store::Save(*pool_, missing));
  EXPECT_EQ(store::Find<Mesure>(*pool_, 42)->Barcode, "new");
  EXPECT_EQ(ids(), (std::vector<std::uint64_t>{1, 42}));
}

TEST_F(Store, UpdateNonEmptyWritesOnlyWhatIsSet) {
  Mesure m{.Barcode = "a", .Weight = 5, .Height = 7, .Photo = "p"};
  ASSERT_TRUE(store::Create(*pool_, m));

  EXPECT_EQ(store::UpdateNonEmpty(*pool_, Mesure{.ID = 1, .Barcode = "X1"}).value(), 1);
  auto back = store::Find<Mesure>(*pool_, 1).value();
  EXPECT_EQ(back.Barcode, "X1");
  EXPECT_EQ(back.Weight, 5);
  EXPECT_EQ(back.Photo, "p");

  EXPECT_EQ(store::UpdateNonEmpty(*pool_, Mesure{.ID = 1}).value(), 0);                   // nothing to write
  EXPECT_EQ(store::UpdateNonEmpty(*pool_, Mesure{}).value(), 0);                          // nothing at all
  EXPECT_EQ(store::UpdateNonEmpty(*pool_, Mesure{.ID = 99, .Barcode = "z"}).value(), 0);  // no such row: no error
  ::testing::internal::CaptureStdout();
  auto refused = store::UpdateNonEmpty(*pool_, Mesure{.Barcode = "z"});
  ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "WHERE conditions required");
  EXPECT_EQ(store::Count<Mesure>(*pool_).value(), 1);

  // A false flag is empty, so it cannot clear a stored one.
  network::Network n{.DHCP = true, .SPOT = true, .WIFISSID = "s"};
  ASSERT_TRUE(store::Create(*pool_, n));
  ASSERT_TRUE(store::UpdateNonEmpty(*pool_, network::Network{.ID = n.ID, .DHCP = false, .WIFISSID = "t"}));
  auto nb = store::Last<network::Network>(*pool_).value();
  EXPECT_TRUE(nb.DHCP);
  EXPECT_EQ(nb.WIFISSID, "t");
}

TEST_F(Store, TextIsBoundNeverSpliced) {
  Mesure m{.Barcode = "'); DROP TABLE mesures; --", .Photo = "`id`"};
  ASSERT_TRUE(store::Create(*pool_, m));
  EXPECT_EQ(store::Find<Mesure>(*pool_, m.ID)->Barcode, "'); DROP TABLE mesures; --");
  EXPECT_EQ(store::Count<Mesure>(*pool_).value(), 1);
}

TEST_F(Store, FailedStatementsAreReportedWithTheirSqlButNotTheirValues) {
  {
    SQLite::Database raw(path_.string(), SQLite::OPEN_READWRITE);
    raw.exec("DROP TABLE soap_auth_data");
  }
  ::testing::internal::CaptureStdout();
  integration::SOAPAuthData s{.Pass = "topsecret"};
  auto st = store::Create(*pool_, s);
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().text, HasSubstr("no such table: soap_auth_data"));
  EXPECT_THAT(out, HasSubstr("no such table: soap_auth_data"));
  EXPECT_THAT(out, HasSubstr("INSERT INTO `soap_auth_data`"));
  EXPECT_THAT(out, ::testing::Not(HasSubstr("topsecret")));
  EXPECT_FALSE(store::FindAll<integration::SOAPAuthData>(*pool_));
  EXPECT_EQ(store::AmountOfRecords<integration::SOAPAuthData>(*pool_), 0);
}

TEST_F(Store, ManyThreadsShareThePool) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([this] {
      for (int i = 0; i < 25; ++i) {
        Mesure m{.Barcode = "x"};
        EXPECT_TRUE(store::Create(*pool_, m));
        EXPECT_TRUE(store::Find<Mesure>(*pool_, m.ID));
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(store::Count<Mesure>(*pool_).value(), 200);
}

}  // namespace

namespace {

TEST_F(Store, SaveToDBAnswersAsHandlersNeedAndErrorsSayTheirKind) {
  webserver::Context ctx;
  integration::SOAPAuthData s{.Url = "http://erp/ws", .User = "u"};
  ASSERT_TRUE(handlers::SaveToDB(ctx, *pool_, s));
  EXPECT_EQ(s.ID, 1u);
  EXPECT_EQ(ctx.status, 200u);
  EXPECT_EQ(ctx.reply, "");

  auto loaded = store::Last<integration::SOAPAuthData>(*pool_);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->Url, "http://erp/ws");

  // An empty table is a missing record, not a failed database.
  ::testing::internal::CaptureStdout();
  auto none = store::Last<net::Eth>(*pool_);
  ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), (errorsCheck::Error{"record not found", errorsCheck::Kind::NotFound}));
  net::Eth eth{.Ip = "keep"};

  // A failed save answers 500 with the database's plain text.
  {
    SQLite::Database raw(path_.string(), SQLite::OPEN_READWRITE);
    raw.exec("DROP TABLE eths");
  }
  webserver::Context failed;
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(handlers::SaveToDB(failed, *pool_, eth));
  ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("failed at SaveToDB: no such table: eths\n"));
  EXPECT_EQ(failed.status, 500u);
  EXPECT_EQ(failed.reply, "no such table: eths");
}

}  // namespace

namespace {

TEST_F(Store, AFailedStatementDoesNotFailItsNextRun) {
  Mesure first{.ID = 5, .Barcode = "a"};
  ASSERT_TRUE(store::Create(*pool_, first));
  // Every connection of the pool gets its turn at the failing statement.
  for (int i = 0; i < 8; ++i) {
    Mesure duplicate{.ID = 5, .Barcode = "b"};
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(store::Create(*pool_, duplicate));
    ::testing::internal::GetCapturedStdout();
    Mesure fresh{.ID = static_cast<std::uint64_t>(10 + i), .Barcode = "c"};
    EXPECT_TRUE(store::Create(*pool_, fresh)) << i;
  }
}

}  // namespace

namespace {

TEST_F(Store, ATransactionIsSeenWholeAtItsCommitAndNotAtAllWhenDropped) {
  Mesure kept{.Barcode = "kept"};
  ASSERT_TRUE(store::Create(*pool_, kept));
  {
    store::Transaction tx(*pool_);
    ASSERT_TRUE(tx.Begin());
    ASSERT_TRUE(store::DeleteById<Mesure>(*pool_, kept.ID, &tx));
    Mesure added{.Barcode = "added"};
    ASSERT_TRUE(store::Create(*pool_, added, &tx));
    EXPECT_EQ(store::Count<Mesure>(*pool_, &tx).value(), 1);
    // Other connections still see the table as it was.
    EXPECT_EQ(ids(), (std::vector<std::uint64_t>{1}));
    EXPECT_EQ(store::First<Mesure>(*pool_)->Barcode, "kept");
  }  // dropped without a commit
  EXPECT_EQ(ids(), (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(store::First<Mesure>(*pool_)->Barcode, "kept");

  {
    store::Transaction tx(*pool_);
    ASSERT_TRUE(tx.Begin());
    Mesure added{.Barcode = "added"};
    ASSERT_TRUE(store::Create(*pool_, added, &tx));
    added.Photo = "p";
    ASSERT_TRUE(store::Save(*pool_, added, &tx));
    ASSERT_TRUE(tx.Commit());
  }
  EXPECT_EQ(ids(), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(store::Last<Mesure>(*pool_)->Photo, "p");
}

}  // namespace
