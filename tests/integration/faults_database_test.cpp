// The database held by another process for longer than the station's busy
// wait, through the real binary: the readings go on, every parcel measured
// meanwhile is kept and stored once the database frees, and each is reported.

#include "fixture.h"
#include "testcore.h"
#include "wsclient.h"

#include <SQLiteCpp/Database.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using fixture::Eventually;
using fixture::Http;
using fixture::Station;
using fixture::TestCore;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

constexpr const char* kParcel = R"({"X":100,"Y":300,"Z":200,"W":1500})";
constexpr const char* kEmpty = R"({"MEASURE_ERROR_EMPTY_W":true})";

struct Message {
  std::string state;
  std::int64_t id = 0;
  std::string photo;
};

Message next(wsclient::Client& ws) {
  auto got = ws.Read(30s);
  if (!got) return {"none"};
  auto o = boost::json::parse(*got).as_object();
  Message m{std::string(o["state"].as_string())};
  if (o.contains("id")) m.id = o["id"].as_int64();
  if (o.contains("photo")) m.photo = o["photo"].as_string();
  return m;
}

TEST(DatabaseFaults, ParcelsMeasuredWhileTheDatabaseIsLockedAreStoredOnceItFrees) {
  Station st;
  ASSERT_TRUE(st.Start()) << st.Log();
  {
    SQLite::Database db(st.Path("station.db").string(), SQLite::OPEN_READWRITE);
    db.exec("UPDATE `configurations` SET `use_barcode_scanner` = 0");
  }
  TestCore core(st.Path("core"));
  wsclient::Client ws(st.port());
  const fs::path reading = st.Path("core/automesure.json");
  constexpr int kParcels = 5;

  {
    SQLite::Database other(st.Path("station.db").string(), SQLite::OPEN_READWRITE);
    other.exec("BEGIN IMMEDIATE");
    auto lockedAt = std::chrono::steady_clock::now();
    for (int parcel = 1; parcel <= kParcels; ++parcel) {
      SCOPED_TRACE(parcel);
      TestCore::WriteAtomically(st.Path("core/photo.png"), TestCore::Photo(parcel));
      core.WriteAutomesure(kParcel);
      ASSERT_TRUE(Eventually([&] { return !fs::exists(reading); }, 30s)) << st.Log();
      core.WriteAutomesure(kEmpty);
      // The empty platform is reported while the saves still wait: the loop
      // never stands still for the database.
      EXPECT_EQ(next(ws).state, "idle");
    }
    // The readings went on; the history is still read meanwhile.
    EXPECT_EQ(Http(st.port(), "GET", "/api/mesure").status, 200u);
    std::this_thread::sleep_until(lockedAt + 10s);
    other.exec("ROLLBACK");
  }

  std::vector<std::int64_t> reported;
  for (int parcel = 1; parcel <= kParcels; ++parcel) {
    Message m = next(ws);
    EXPECT_EQ(m.state, "measure") << st.Log();
    reported.push_back(m.id);
    if (m.state == "measure") {
      EXPECT_EQ(st.ReadFile(fs::path(m.photo).lexically_relative(st.dir()).string()),
                TestCore::Photo(static_cast<unsigned>(m.id)));
    }
  }
  EXPECT_EQ(reported, (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
  SQLite::Database db(st.Path("station.db").string());
  EXPECT_EQ(db.execAndGet("SELECT count(*) FROM `mesures`").getInt(), kParcels);
  EXPECT_THAT(st.Log(), HasSubstr("WS: Measurement waits for the database:"));
  EXPECT_TRUE(fs::is_empty(st.Path("photos/temp")));

  // Business as usual afterwards.
  core.WriteAutomesure(kParcel);
  Message after = next(ws);
  EXPECT_EQ(after.state, "measure");
  EXPECT_EQ(after.id, kParcels + 1);
}

}  // namespace
