/*
 * Runs the record functions of the database layer against a real SQLite file that each test gets
 * fresh. Most tests write a record through the pool, read it back and compare, which pins how ids
 * are given, which fields are stored and what a failure says. Where a failure is needed, a second
 * raw connection to the same file drops a table behind the pool's back. Later tests cover
 * transactions, where a call sees the pending changes only if it is handed the transaction, and
 * the handler routine that turns a failed save into an HTTP answer.
 */
#include "store/db/store.h"

#include "api/request.h"
#include "domain/calibration/calibration.h"
#include "domain/erp/soapauthdata.h"
#include "domain/measurement/measurement.h"
#include "domain/migration/migration.h"
#include "domain/network/eth.h"
#include "domain/network/mode.h"
#include "scratchdb.h"
#include "store/db/open.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

using namespace apiserver;

namespace {

using measurement::Measurement;
using ::testing::HasSubstr;

// Gives each test its own database, so ids start at 1 and the numbers expected in the tests hold
// whatever order they run in.
class Store : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = scratch::DatabasePath("store");
    pool_ = scratch::OpenDatabase(path_);
  }
  void TearDown() override {
    // The pool goes first, so that its connections are closed before their file is removed.
    pool_.reset();
    std::filesystem::remove(path_);
  }
  // The ids in the order FindAll returns the rows. Tests compare the whole list, so they pin that
  // order as well as the set of rows.
  std::vector<std::uint64_t> ids() {
    std::vector<std::uint64_t> out;
    auto all = db::FindAll<Measurement>(*pool_);
    for (const auto& m : all.value()) out.push_back(m.ID);
    return out;
  }
  std::filesystem::path path_;
  std::unique_ptr<db::Pool> pool_;
};

TEST_F(Store, EmptyTable) {
  auto all = db::FindAll<Measurement>(*pool_);
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->empty());
  ::testing::internal::CaptureStdout();
  // A read of a single record treats no row as an error, while FindAll above gives an empty list
  // and succeeds.
  EXPECT_EQ(db::First<Measurement>(*pool_).error().text, "record not found");
  EXPECT_EQ(db::Last<Measurement>(*pool_).error().text, "record not found");
  EXPECT_EQ(db::Find<Measurement>(*pool_, 7).error().text, "record not found");
  // Not-found reads are reported on standard output with their statement.
  EXPECT_THAT(::testing::internal::GetCapturedStdout(), HasSubstr("record not found [0.000ms] SELECT"));
  EXPECT_EQ(db::Count<Measurement>(*pool_).value(), 0);
  // Deleting a row that does not exist is no error; the result is the number of rows removed, here
  // 0.
  EXPECT_EQ(db::DeleteById<Measurement>(*pool_, 1).value(), 0);
}

TEST_F(Store, CreateAssignsIdsAndNeverGivesOneAgain) {
  for (int i = 0; i < 3; ++i) {
    Measurement m{.Barcode = "b" + std::to_string(i)};
    ASSERT_TRUE(db::Create(*pool_, m));
    // Create writes the new id back into the record it was given, which is why m is not const.
    EXPECT_EQ(m.ID, static_cast<std::uint64_t>(i + 1));
  }
  EXPECT_EQ(db::First<Measurement>(*pool_)->ID, 1u);
  EXPECT_EQ(db::Last<Measurement>(*pool_)->ID, 3u);
  EXPECT_EQ(db::Count<Measurement>(*pool_).value(), 3);
  EXPECT_EQ(db::DeleteById<Measurement>(*pool_, 3).value(), 1);
  // The deleted largest id is not given again.
  Measurement again{.Barcode = "again"};
  ASSERT_TRUE(db::Create(*pool_, again));
  EXPECT_EQ(again.ID, 4u);

  // An id that is already set is kept instead of being replaced by the next one.
  Measurement withId{.ID = 10, .Barcode = "ten"};
  ASSERT_TRUE(db::Create(*pool_, withId));
  EXPECT_EQ(ids(), (std::vector<std::uint64_t>{1, 2, 4, 10}));
  // Create never overwrites: a taken id makes it fail, unlike Save, which replaces the row.
  Measurement duplicate{.ID = 10};
  EXPECT_FALSE(db::Create(*pool_, duplicate));
  ASSERT_TRUE(db::DeleteById<Measurement>(*pool_, 10));
  Measurement next{.Barcode = "next"};
  ASSERT_TRUE(db::Create(*pool_, next));
  // The next id follows the largest one ever used, not the largest one present: the rows are now
  // 1, 2 and 4, yet 11 is given because 10 was used before.
  EXPECT_EQ(next.ID, 11u);
}

TEST_F(Store, StoredFieldsRoundTripAndMemoryOnlyFieldsDoNot) {
  // 1LL << 40 does not fit in 32 bits and the weight is negative, so a column or binding that
  // narrows the value or drops its sign would show up in the comparison.
  Measurement m{.State = "measure",
                .Error = "x",
                .Barcode = "4600",
                .MeasureTime = "2024-03-03 19:05:09",
                .Weight = -5,
                .Long = 1LL << 40,
                .Height = 3,
                .Width = 4,
                .Photo = "p.png",
                .IntegrationCompleted = "OK"};
  ASSERT_TRUE(db::Create(*pool_, m));
  auto back = db::Find<Measurement>(*pool_, m.ID).value();
  // State and Error are not stored and come back empty. Clearing them here lets the rest of the
  // record be compared as a whole through its JSON.
  m.State.clear();
  m.Error.clear();
  EXPECT_EQ(record::ToJson(back), record::ToJson(m));

  // 4294967295 is the largest unsigned 32-bit value; passed through a signed 32-bit integer it
  // would come back as -1.
  calibration::Calibration c{.VISUAL_PRESET = 4294967295u, .REGION_OFFSET_X = 58000, .PIC_UNITS = true};
  ASSERT_TRUE(db::Create(*pool_, c));
  EXPECT_EQ(record::ToJson(db::Last<calibration::Calibration>(*pool_).value()), record::ToJson(c));

  erp::SOAPAuthData s{.Url = "http://x", .HttpMethod = "POST", .User = "u", .Pass = "p", .BasicAuth = "B"};
  ASSERT_TRUE(db::Create(*pool_, s));
  auto sback = db::First<erp::SOAPAuthData>(*pool_).value();
  // HttpMethod and BasicAuth live in memory only, so they read back empty although they were set
  // before the insert. Pass is stored.
  EXPECT_EQ(sback.HttpMethod, "");
  EXPECT_EQ(sback.BasicAuth, "");
  EXPECT_EQ(sback.Pass, "p");

  network::Wifi w;
  w.Ip = "1.2.3.4";
  w.IsDHCP = true;
  w.WifiName = "n";
  ASSERT_TRUE(db::Create(*pool_, w));
  auto wback = db::Last<network::Wifi>(*pool_).value();
  EXPECT_EQ(wback.Ip, "1.2.3.4");
  EXPECT_TRUE(wback.IsDHCP);
  EXPECT_EQ(wback.WifiName, "n");
}

TEST_F(Store, SaveWritesEveryFieldAndInsertsAMissingId) {
  Measurement m{.Barcode = "a", .Weight = 5, .Photo = "p"};
  ASSERT_TRUE(db::Save(*pool_, m));
  EXPECT_EQ(m.ID, 1u);
  // Only the id and the barcode are set. Save must write the other fields as well, so the weight
  // of 5 and the photo from the first save are wiped.
  Measurement cleared{.ID = 1, .Barcode = "b"};
  ASSERT_TRUE(db::Save(*pool_, cleared));
  auto back = db::Find<Measurement>(*pool_, 1).value();
  EXPECT_EQ(back.Barcode, "b");
  EXPECT_EQ(back.Weight, 0);  // zero values are written too
  EXPECT_EQ(back.Photo, "");
  // No row 42 exists, so Save inserts one and keeps the given id instead of taking the next free
  // one, 2.
  Measurement missing{.ID = 42, .Barcode = "new"};
  ASSERT_TRUE(db::Save(*pool_, missing));
  EXPECT_EQ(db::Find<Measurement>(*pool_, 42)->Barcode, "new");
  EXPECT_EQ(ids(), (std::vector<std::uint64_t>{1, 42}));
}

TEST_F(Store, UpdateNonEmptyWritesOnlyWhatIsSet) {
  Measurement m{.Barcode = "a", .Weight = 5, .Height = 7, .Photo = "p"};
  ASSERT_TRUE(db::Create(*pool_, m));

  // The result is the number of rows changed. Weight and Photo are zero or empty in the argument,
  // so they are left out of the statement and the stored 5 and "p" survive.
  EXPECT_EQ(db::UpdateNonEmpty(*pool_, Measurement{.ID = 1, .Barcode = "X1"}).value(), 1);
  auto back = db::Find<Measurement>(*pool_, 1).value();
  EXPECT_EQ(back.Barcode, "X1");
  EXPECT_EQ(back.Weight, 5);
  EXPECT_EQ(back.Photo, "p");

  EXPECT_EQ(db::UpdateNonEmpty(*pool_, Measurement{.ID = 1}).value(), 0);                   // nothing to write
  EXPECT_EQ(db::UpdateNonEmpty(*pool_, Measurement{}).value(), 0);                          // nothing at all
  EXPECT_EQ(db::UpdateNonEmpty(*pool_, Measurement{.ID = 99, .Barcode = "z"}).value(), 0);  // no such row: no error
  ::testing::internal::CaptureStdout();
  // There is a field to write but no id to say where. This must be an error, because an update
  // without a condition would change every row of the table.
  auto refused = db::UpdateNonEmpty(*pool_, Measurement{.Barcode = "z"});
  ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "WHERE conditions required");
  EXPECT_EQ(db::Count<Measurement>(*pool_).value(), 1);

  // A false flag is empty, so it cannot clear a stored one.
  network::Network n{.DHCP = true, .SPOT = true, .WIFISSID = "s"};
  ASSERT_TRUE(db::Create(*pool_, n));
  // WIFISSID is set, so the statement does run; only the false DHCP is left out of it. To clear a
  // flag, use Save, which writes zero values too.
  ASSERT_TRUE(db::UpdateNonEmpty(*pool_, network::Network{.ID = n.ID, .DHCP = false, .WIFISSID = "t"}));
  auto nb = db::Last<network::Network>(*pool_).value();
  EXPECT_TRUE(nb.DHCP);
  EXPECT_EQ(nb.WIFISSID, "t");
}

TEST_F(Store, TextIsBoundNeverSpliced) {
  // The barcode would end the statement and drop the table if it were pasted into the SQL. Bound
  // as a value it is plain text and must come back byte for byte.
  Measurement m{.Barcode = "'); DROP TABLE mesures; --", .Photo = "`id`"};
  ASSERT_TRUE(db::Create(*pool_, m));
  EXPECT_EQ(db::Find<Measurement>(*pool_, m.ID)->Barcode, "'); DROP TABLE mesures; --");
  EXPECT_EQ(db::Count<Measurement>(*pool_).value(), 1);
}

TEST_F(Store, FailedStatementsAreReportedWithTheirSqlButNotTheirValues) {
  {
    // The table is dropped through a separate connection, in a block of its own so that this
    // connection is closed before the pool is used again.
    SQLite::Database raw(path_.string(), SQLite::OPEN_READWRITE);
    raw.exec("DROP TABLE soap_auth_data");
  }
  ::testing::internal::CaptureStdout();
  // The password is the value to look for in the output: the report may show the statement and its
  // table but none of the bound values.
  erp::SOAPAuthData s{.Pass = "topsecret"};
  auto st = db::Create(*pool_, s);
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().text, HasSubstr("no such table: soap_auth_data"));
  EXPECT_THAT(out, HasSubstr("no such table: soap_auth_data"));
  EXPECT_THAT(out, HasSubstr("INSERT INTO `soap_auth_data`"));
  EXPECT_THAT(out, ::testing::Not(HasSubstr("topsecret")));
  EXPECT_FALSE(db::FindAll<erp::SOAPAuthData>(*pool_));
  // AmountOfRecords returns a plain number with no room for an error, so a table that cannot be
  // read counts as 0.
  EXPECT_EQ(db::AmountOfRecords<erp::SOAPAuthData>(*pool_), 0);
}

TEST_F(Store, ManyThreadsShareThePool) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([this] {
      // EXPECT is used because ASSERT would only leave the lambda, not the test. Each thread reads
      // its row back right after writing it, perhaps over another connection, so a finished insert
      // must be visible to the whole pool.
      for (int i = 0; i < 25; ++i) {
        Measurement m{.Barcode = "x"};
        EXPECT_TRUE(db::Create(*pool_, m));
        EXPECT_TRUE(db::Find<Measurement>(*pool_, m.ID));
      }
    });
  for (auto& t : threads) t.join();
  // 8 threads times 25 inserts; a smaller count would mean that a write was lost while others held
  // the database.
  EXPECT_EQ(db::Count<Measurement>(*pool_).value(), 200);
}

}  // namespace

namespace {

TEST_F(Store, SaveToDBAnswersAsHandlersNeedAndErrorsSayTheirKind) {
  http::Context ctx;
  erp::SOAPAuthData s{.Url = "http://erp/ws", .User = "u"};
  // Success leaves the context as it was, with status 200 and no reply, so the handler is free to
  // write its own answer. The new id reaches the caller's record.
  ASSERT_TRUE(api::SaveToDB(ctx, *pool_, s));
  EXPECT_EQ(s.ID, 1u);
  EXPECT_EQ(ctx.status, 200u);
  EXPECT_EQ(ctx.reply, "");

  auto loaded = db::Last<erp::SOAPAuthData>(*pool_);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->Url, "http://erp/ws");

  // An empty table is a missing record, not a failed database.
  ::testing::internal::CaptureStdout();
  auto none = db::Last<network::Eth>(*pool_);
  ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(none);
  // The comparison covers the kind as well as the text, so callers can tell a missing record from
  // a broken database without reading the message.
  EXPECT_EQ(none.error(), (errors::Error{"record not found", errors::Kind::NotFound}));
  network::Eth eth{.Ip = "keep"};

  // A failed save answers 500 with the database's plain text.
  {
    SQLite::Database raw(path_.string(), SQLite::OPEN_READWRITE);
    raw.exec("DROP TABLE eths");
  }
  http::Context failed;
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  // The same text goes two ways: to standard error with the name of the failing step in front, and
  // to the reply without it.
  EXPECT_FALSE(api::SaveToDB(failed, *pool_, eth));
  ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("failed at SaveToDB: no such table: eths\n"));
  EXPECT_EQ(failed.status, 500u);
  EXPECT_EQ(failed.reply, "no such table: eths");
}

}  // namespace

namespace {

TEST_F(Store, AFailedStatementDoesNotFailItsNextRun) {
  // A statement that failed must be reset before it runs again, or its old error could surface in
  // the next call. The fresh inserts below, with ids 10 to 17, would then fail although nothing is
  // wrong with them.
  Measurement first{.ID = 5, .Barcode = "a"};
  ASSERT_TRUE(db::Create(*pool_, first));
  // Every connection of the pool gets its turn at the failing statement.
  for (int i = 0; i < 8; ++i) {
    Measurement duplicate{.ID = 5, .Barcode = "b"};
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(db::Create(*pool_, duplicate));
    ::testing::internal::GetCapturedStdout();
    Measurement fresh{.ID = static_cast<std::uint64_t>(10 + i), .Barcode = "c"};
    EXPECT_TRUE(db::Create(*pool_, fresh)) << i;
  }
}

}  // namespace

namespace {

TEST_F(Store, ATransactionIsSeenWholeAtItsCommitAndNotAtAllWhenDropped) {
  Measurement kept{.Barcode = "kept"};
  ASSERT_TRUE(db::Create(*pool_, kept));
  {
    db::Transaction tx(*pool_);
    ASSERT_TRUE(tx.Begin());
    // Only calls that are handed &tx take part in the transaction. One row is deleted and one
    // added, so the count inside stays 1 and only the ids and barcodes tell the two states apart.
    ASSERT_TRUE(db::DeleteById<Measurement>(*pool_, kept.ID, &tx));
    Measurement added{.Barcode = "added"};
    ASSERT_TRUE(db::Create(*pool_, added, &tx));
    EXPECT_EQ(db::Count<Measurement>(*pool_, &tx).value(), 1);
    // Other connections still see the table as it was.
    EXPECT_EQ(ids(), (std::vector<std::uint64_t>{1}));
    EXPECT_EQ(db::First<Measurement>(*pool_)->Barcode, "kept");
  }  // dropped without a commit
  EXPECT_EQ(ids(), (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(db::First<Measurement>(*pool_)->Barcode, "kept");

  {
    db::Transaction tx(*pool_);
    ASSERT_TRUE(tx.Begin());
    Measurement added{.Barcode = "added"};
    ASSERT_TRUE(db::Create(*pool_, added, &tx));
    // The save has to find the row inserted a moment ago in the same transaction, which is not
    // committed yet.
    added.Photo = "p";
    ASSERT_TRUE(db::Save(*pool_, added, &tx));
    ASSERT_TRUE(tx.Commit());
  }
  // The dropped transaction used up no id: its insert was undone together with the count of ids
  // given, so the row added here gets 2.
  EXPECT_EQ(ids(), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(db::Last<Measurement>(*pool_)->Photo, "p");
}

}  // namespace
