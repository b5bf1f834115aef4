// The database held by another process for longer than the station's busy
// wait, through the real binary: the readings go on, every parcel measured
// meanwhile is kept on disk, told as waiting to be stored, and stored once the
// database frees, also when the station is stopped or killed meanwhile.

#include "fixture.h"
#include "testcore.h"
#include "wsclient.h"

#include <SQLiteCpp/Database.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <csignal>
#include <filesystem>
#include <numeric>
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
  std::string waiting;
};

Message next(wsclient::Client& ws) {
  auto got = ws.Read(30s);
  if (!got) return {"none"};
  auto o = boost::json::parse(*got).as_object();
  Message m{std::string(o["state"].as_string())};
  if (o.contains("id")) m.id = o["id"].as_int64();
  if (o.contains("photo")) m.photo = o["photo"].as_string();
  if (o.contains("waiting")) m.waiting = o["waiting"].as_string();
  return m;
}

// The next message about a reading, past the reports of parcels stored from
// the spool (and the latest state a new connection is told).
Message nextReading(wsclient::Client& ws) {
  Message m = next(ws);
  while (m.state == "measure" && m.id != 0) m = next(ws);
  return m;
}

class DatabaseFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(st_.Start()) << st_.Log();
    ASSERT_TRUE(st_.SetScannerInUse(false));
  }

  // Parcels 1 to n, each with its own photo, measured while the database is
  // held: each is told as measured and waiting to be stored, then the empty
  // platform.
  void measureWhileLocked(wsclient::Client& ws, int n) {
    for (int parcel = 1; parcel <= n; ++parcel) {
      SCOPED_TRACE(parcel);
      TestCore::WriteAtomically(st_.Path("core/photo.png"), TestCore::Photo(parcel));
      core_.WriteAutomeasure(kParcel);
      Message m = next(ws);
      EXPECT_EQ(m.state, "measure") << st_.Log();
      EXPECT_EQ(m.waiting, "storage");
      EXPECT_EQ(m.id, 0);
      core_.WriteAutomeasure(kEmpty);
      EXPECT_EQ(next(ws).state, "idle");
    }
  }

  // The stored records 1 to n, in order, each of the first withPhotos with the
  // photo of its parcel.
  void expectStored(int n, int withPhotos) {
    SQLite::Database db(st_.Path("station.db").string());
    EXPECT_EQ(db.execAndGet("SELECT count(*) FROM `mesures`").getInt(), n);
    EXPECT_EQ(db.execAndGet("SELECT coalesce(max(id), 0) FROM `mesures`").getInt(), n);
    for (int id = 1; id <= withPhotos; ++id) {
      SCOPED_TRACE(id);
      EXPECT_EQ(st_.ReadFile("photos/" + std::to_string(id) + ".png"), TestCore::Photo(id));
    }
    EXPECT_TRUE(fs::is_empty(st_.Path("station.db-waiting"))) << "nothing left waiting";
    EXPECT_TRUE(fs::is_empty(st_.Path("photos/temp")));
  }

  Station st_;
  TestCore core_{st_.Path("core")};
};

TEST_F(DatabaseFaults, ParcelsMeasuredWhileTheDatabaseIsLockedAreKeptAndStoredOnceItFrees) {
  wsclient::Client ws(st_.port());
  // More than the 64 the station once held in memory.
  constexpr int kParcels = 66;
  {
    SQLite::Database other(st_.Path("station.db").string(), SQLite::OPEN_READWRITE);
    other.exec("BEGIN IMMEDIATE");
    measureWhileLocked(ws, kParcels);
    // The same parcel left lying there is told again, still waiting.
    core_.WriteAutomeasure(kParcel);
    EXPECT_EQ(next(ws).waiting, "storage");
    core_.WriteAutomeasure(kParcel);
    Message again = next(ws);
    EXPECT_EQ(again.state, "measure");
    EXPECT_EQ(again.waiting, "storage");
    core_.WriteAutomeasure(kEmpty);
    EXPECT_EQ(next(ws).state, "idle");
    // The history is still read meanwhile.
    EXPECT_EQ(Http(st_.port(), "GET", "/api/mesure").status, 200u);
    other.exec("ROLLBACK");
  }

  std::vector<std::int64_t> reported;
  for (int parcel = 1; parcel <= kParcels + 1; ++parcel) {
    Message m = next(ws);
    EXPECT_EQ(m.state, "measure") << st_.Log();
    EXPECT_EQ(m.waiting, "");
    reported.push_back(m.id);
    if (parcel <= kParcels) {
      EXPECT_EQ(m.photo, st_.Path("photos/" + std::to_string(m.id) + ".png").string());
    }
  }
  std::vector<std::int64_t> ids(kParcels + 1);
  std::iota(ids.begin(), ids.end(), 1);
  EXPECT_EQ(reported, ids);
  expectStored(kParcels + 1, kParcels);
  EXPECT_THAT(st_.Log(), HasSubstr("WS: Measurement waits for the database:"));

  // Business as usual afterwards.
  core_.WriteAutomeasure(kParcel);
  Message after = next(ws);
  EXPECT_EQ(after.state, "measure");
  EXPECT_EQ(after.waiting, "");
  EXPECT_EQ(after.id, kParcels + 2);
}

// A stop (systemd's SIGTERM) or a crash or power cut (SIGKILL) while parcels
// wait for a held database: none is lost, each is stored once at the next
// start, in the order measured.
TEST_F(DatabaseFaults, AStopOrAKillWhileTheDatabaseIsLockedLosesNoParcel) {
  constexpr int kParcels = 6;
  for (int signal : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(signal);
    const int before = signal == SIGTERM ? 0 : kParcels;
    {
      wsclient::Client ws(st_.port());
      SQLite::Database other(st_.Path("station.db").string(), SQLite::OPEN_READWRITE);
      other.exec("BEGIN IMMEDIATE");
      for (int parcel = before + 1; parcel <= before + kParcels; ++parcel) {
        SCOPED_TRACE(parcel);
        TestCore::WriteAtomically(st_.Path("core/photo.png"), TestCore::Photo(parcel));
        core_.WriteAutomeasure(kParcel);
        EXPECT_EQ(nextReading(ws).waiting, "storage") << st_.Log();
        core_.WriteAutomeasure(kEmpty);
        EXPECT_EQ(nextReading(ws).state, "idle");
      }
      if (signal == SIGTERM) {
        ASSERT_EQ(::kill(st_.pid(), SIGTERM), 0);
        auto status = st_.WaitExit(30s);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, 0) << st_.Log();
        EXPECT_THAT(st_.Log(), HasSubstr("Parcels waiting for the database, kept for the next start: 6"));
      } else {
        st_.Stop();
      }
      other.exec("ROLLBACK");
    }
    ASSERT_TRUE(st_.Start()) << st_.Log();
    SQLite::Database db(st_.Path("station.db").string());
    ASSERT_TRUE(
        Eventually([&] { return db.execAndGet("SELECT count(*) FROM `mesures`").getInt() == before + kParcels; }, 60s))
        << st_.Log();
    expectStored(before + kParcels, before + kParcels);
  }
}

}  // namespace
