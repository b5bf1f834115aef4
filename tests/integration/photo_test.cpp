// Photos through the real binary: a record's photo is the station's own file,
// a save is whole or nothing whatever fails on the way, and what an
// interrupted save leaves is swept at the next start.

#include "fixture.h"
#include "mount.h"
#include "testcore.h"
#include "wsclient.h"

#include <SQLiteCpp/Database.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>

namespace {

namespace fs = std::filesystem;
using fixture::Http;
using fixture::Mount;
using fixture::Station;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

constexpr std::string_view kParcel = R"({"X":100,"Y":300,"Z":200,"W":1500})";
constexpr std::string_view kEmpty = R"({"MEASURE_ERROR_EMPTY_W":true})";
constexpr std::string_view kRefusedPhoto =
    R"({"error_field_name":["photo is not a file in the temporary photo folder"]})";

// A photo larger than what is left on a nearly full folder.
const std::string kPhoto = fixture::TestCore::Photo(0, 160, 140);

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// What one notifier message says.
struct Message {
  std::string state, error;
  std::uint64_t id = 0;
  std::string barcode;
  std::string photo;
};

class Photos : public ::testing::Test {
 protected:
  void start(int history = 100) {
    st_.appConfig = std::regex_replace(st_.appConfig, std::regex("MesurementHistorySize = 100"),
                                       "MesurementHistorySize = " + std::to_string(history));
    ASSERT_TRUE(st_.Start()) << st_.Log();
    ASSERT_TRUE(st_.SetScannerInUse(false));
    ws_ = std::make_unique<wsclient::Client>(st_.port());
  }

  void sql(const std::string& statement) const {
    SQLite::Database db(st_.Path("station.db").string(), SQLite::OPEN_READWRITE);
    db.exec(statement);
  }
  long long count() const {
    SQLite::Database db(st_.Path("station.db").string());
    return db.execAndGet("SELECT count(*) FROM mesures").getInt64();
  }
  std::vector<long long> ids() const {
    SQLite::Database db(st_.Path("station.db").string());
    SQLite::Statement q(db, "SELECT id FROM mesures ORDER BY id");
    std::vector<long long> out;
    while (q.executeStep()) out.push_back(q.getColumn(0).getInt64());
    return out;
  }

  // Every file under the photo folder, relative to it; folders left out.
  std::set<std::string> photoFiles() const {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(st_.Path("photos")))
      // A photo's thumbnail comes and goes with it (HistoryPhotos checks that).
      if (!e.is_directory() && !e.path().string().ends_with(".thumb.png"))
        out.insert(e.path().lexically_relative(st_.Path("photos")).string());
    return out;
  }

  // Writes a reading the way the core does, its photo first, and returns the
  // message the front ends get for it. The first waits out the core's start-up time.
  Message reading(std::string_view json) { return reading(json, kPhoto); }
  // The same with the core's photo as given; none: no photo file at all.
  Message reading(std::string_view json, const std::optional<std::string>& photo) {
    fs::remove(st_.Path("core/photo.png"));
    if (photo) std::ofstream(st_.Path("core/photo.png"), std::ios::binary) << *photo;
    fixture::TestCore::WriteAtomically(st_.Path("core/automesure.json"), std::string(json));
    auto got = ws_->Read(30s);
    if (!got) {
      ADD_FAILURE() << "no message for " << json << "\n" << st_.Log();
      return {};
    }
    auto o = boost::json::parse(*got).as_object();
    Message m;
    m.state = o["state"].as_string();
    if (o.contains("error")) m.error = o["error"].as_string();
    if (o.contains("id")) m.id = o["id"].as_int64();
    if (o.contains("barcode")) m.barcode = o["barcode"].as_string();
    if (o.contains("photo")) m.photo = o["photo"].as_string();
    return m;
  }

  void expectStored(const Message& m, std::uint64_t id) {
    EXPECT_EQ(m.state, "measure") << m.error;
    EXPECT_EQ(m.id, id);
  }
  void expectFailed(const Message& m) {
    EXPECT_EQ(m.state, "server_error");
    EXPECT_EQ(m.error, "backend_fail");
  }

  Station st_;
  std::unique_ptr<wsclient::Client> ws_;
};

TEST_F(Photos, AClientCannotPointARecordAtAFolderOrStoreWithoutAStationPhoto) {
  start(1);
  expectStored(reading(kParcel), 1);
  EXPECT_EQ(reading(kEmpty).state, "idle");
  std::string own = st_.Path("photos/1.png").string();

  for (std::string photo : {st_.Path("photos/temp").string(), std::string("photos/temp"), st_.Path("photos").string(),
                            st_.Path("photos/2.png").string(), st_.Path("station.db").string()}) {
    SCOPED_TRACE(photo);
    auto put = Http(st_.port(), "PUT", "/api/mesure/1", R"({"id":1,"barcode":"X","photo":")" + photo + R"("})");
    EXPECT_EQ(put.status, 500u);
    EXPECT_EQ(put.body, R"({"error_field_name":["photo is not the record's own photo"]})");
    auto post = Http(st_.port(), "POST", "/api/mesure", R"({"barcode":"Y","photo":")" + photo + R"("})");
    EXPECT_EQ(post.status, 500u);
    EXPECT_EQ(post.body, kRefusedPhoto);
  }
  auto bare = Http(st_.port(), "POST", "/api/mesure", R"({"barcode":"Y"})");
  EXPECT_EQ(bare.status, 500u);
  EXPECT_EQ(bare.body, kRefusedPhoto);
  EXPECT_EQ(ids(), (std::vector<long long>{1}));
  auto stored = boost::json::parse(Http(st_.port(), "GET", "/api/mesure/1").body).as_array().at(0).as_object();
  EXPECT_EQ(stored["photo"].as_string(), own);
  EXPECT_EQ(stored["barcode"].as_string(), "0000000000000");
  // Its own photo may be sent back with an edit.
  EXPECT_EQ(Http(st_.port(), "PUT", "/api/mesure/1", R"({"id":1,"photo":")" + own + R"("})").status, 200u);

  // Three more parcels prune records 1 and 2 with their photos, and nothing else.
  for (std::uint64_t id : {2, 3, 4}) {
    expectStored(reading(kParcel), id);
    EXPECT_EQ(reading(kEmpty).state, "idle");
  }
  EXPECT_TRUE(fs::is_directory(st_.Path("photos/temp")));
  EXPECT_EQ(ids(), (std::vector<long long>{3, 4}));
  EXPECT_EQ(photoFiles(), (std::set<std::string>{"3.png", "4.png"}));
  EXPECT_TRUE(fs::exists(st_.Path("station.db")));
}

TEST_F(Photos, AFullPhotoFolderStoresNothingUntilThereIsRoomAndThenStoresTheParcelOnce) {
  start();
  std::string why;
  auto full = Mount::Tmpfs(st_.Path("photos"), 256 * 1024, why);
  if (!full) GTEST_SKIP() << why;
  fs::create_directories(st_.Path("photos/temp"));
  auto fill = [&] { std::ofstream(st_.Path("photos/filler"), std::ios::binary) << std::string(236 * 1024, 'f'); };

  // The copy into the temporary folder is cut short.
  fill();
  for (int pass = 0; pass < 3; ++pass) expectFailed(reading(kParcel));
  EXPECT_EQ(count(), 0);
  EXPECT_EQ(photoFiles(), (std::set<std::string>{"filler"}));
  EXPECT_THAT(st_.Log(), HasSubstr("no space left on device"));
  fs::remove(st_.Path("photos/filler"));
  expectStored(reading(kParcel), 1);
  expectStored(reading(kParcel), 1);
  EXPECT_EQ(reading(kEmpty).state, "idle");
  EXPECT_EQ(readFile(st_.Path("photos/1.png")), kPhoto);

  // The temporary folder on a file system of its own: the filing copy is cut short.
  auto temp = Mount::Tmpfs(st_.Path("photos/temp"), 1024 * 1024, why);
  ASSERT_TRUE(temp) << why;
  fill();
  for (int pass = 0; pass < 3; ++pass) expectFailed(reading(kParcel));
  EXPECT_EQ(ids(), (std::vector<long long>{1}));
  EXPECT_EQ(photoFiles(), (std::set<std::string>{"1.png", "filler"}));
  fs::remove(st_.Path("photos/filler"));
  expectStored(reading(kParcel), 2);
  expectStored(reading(kParcel), 2);
  EXPECT_EQ(ids(), (std::vector<long long>{1, 2}));
  EXPECT_EQ(readFile(st_.Path("photos/2.png")), kPhoto);
  EXPECT_EQ(photoFiles(), (std::set<std::string>{"1.png", "2.png"}));
}

TEST_F(Photos, AReadOnlyPhotoFolderStoresNothingUntilItIsWritableAgain) {
  start();
  std::string why;
  {
    auto readOnly = Mount::ReadOnlyBind(st_.Path("photos"), st_.Path("photos"), why);
    if (!readOnly) GTEST_SKIP() << why;
    for (int pass = 0; pass < 3; ++pass) expectFailed(reading(kParcel));
    EXPECT_EQ(count(), 0);
  }
  {
    // Only the final folder read-only: the photo is taken, but cannot be filed.
    fs::create_directories(st_.Path("writable"));
    auto readOnly = Mount::ReadOnlyBind(st_.Path("photos"), st_.Path("photos"), why);
    ASSERT_TRUE(readOnly) << why;
    auto temp = Mount::Bind(st_.Path("writable"), st_.Path("photos/temp"), why);
    ASSERT_TRUE(temp) << why;
    for (int pass = 0; pass < 3; ++pass) expectFailed(reading(kParcel));
    EXPECT_EQ(count(), 0);
    EXPECT_TRUE(fs::is_empty(st_.Path("writable"))) << "each failed pass takes its copy away";
    EXPECT_THAT(st_.Log(), HasSubstr("read-only file system"));
  }
  EXPECT_TRUE(photoFiles().empty());
  expectStored(reading(kParcel), 1);
  expectStored(reading(kParcel), 1);
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(readFile(st_.Path("photos/1.png")), kPhoto);
  EXPECT_EQ(photoFiles(), (std::set<std::string>{"1.png"}));
}

TEST_F(Photos, ALockedDatabaseFailsARequestsSaveWholeAndHoldsTheNotifiersUntilItFrees) {
  fixture::TestCore core(st_.Path("core"));
  start(1);
  // A measurement taken on demand: its JSON and its photo's place in the photo folder.
  auto take = [&](unsigned photo) {
    core.SetAnswer({.response = std::string(kParcel), .photo = fixture::TestCore::Photo(photo)});
    auto taken = Http(st_.port(), "GET", "/api/mesuretrigger");
    EXPECT_EQ(taken.status, 200u) << taken.body;
    std::string path(boost::json::parse(taken.body).as_object()["photo"].as_string());
    return std::pair(taken.body, fs::path(path).lexically_relative(st_.Path("photos")).string());
  };
  for (unsigned photo : {1, 2}) ASSERT_EQ(Http(st_.port(), "POST", "/api/mesure", take(photo).first).status, 200u);
  // The history is full: the next save would prune record 1.
  auto [third, temp] = take(3);
  {
    SQLite::Database other(st_.Path("station.db").string(), SQLite::OPEN_READWRITE);
    other.exec("BEGIN IMMEDIATE");
    auto locked = Http(st_.port(), "POST", "/api/mesure", third);
    EXPECT_EQ(locked.status, 500u);
    EXPECT_EQ(locked.body, R"({"error_field_name":["database is locked"]})");
    other.exec("ROLLBACK");
  }
  EXPECT_EQ(ids(), (std::vector<long long>{1, 2}));
  // The measurement taken on demand keeps its photo for another try.
  EXPECT_EQ(photoFiles(), (std::set<std::string>{"1.png", "2.png", temp}));
  EXPECT_EQ(readFile(st_.Path("photos/1.png")), fixture::TestCore::Photo(1));
  EXPECT_THAT(st_.Log(), HasSubstr("Unable to create new item : database is locked"));
  auto again = Http(st_.port(), "POST", "/api/mesure", third);
  ASSERT_EQ(again.status, 200u) << again.body;
  EXPECT_EQ(ids(), (std::vector<long long>{2, 3}));
  EXPECT_EQ(photoFiles(), (std::set<std::string>{"2.png", "3.png"}));
  EXPECT_EQ(readFile(st_.Path("photos/3.png")), fixture::TestCore::Photo(3));

  // The notifier meets the same lock: its parcel waits, and is stored and
  // reported once the lock is gone.
  {
    SQLite::Database other(st_.Path("station.db").string(), SQLite::OPEN_READWRITE);
    other.exec("BEGIN IMMEDIATE");
    { std::ofstream(st_.Path("core/photo.png"), std::ios::binary) << kPhoto; }
    fixture::TestCore::WriteAtomically(st_.Path("core/automesure.json"), std::string(kParcel));
    auto waiting = ws_->Read(30s);
    ASSERT_TRUE(waiting) << st_.Log();
    EXPECT_EQ(boost::json::parse(*waiting).as_object()["waiting"], "storage");
    EXPECT_EQ(ids(), (std::vector<long long>{2, 3}));
    // The waiting parcel's photo is kept with it, beside the database.
    EXPECT_FALSE(fs::exists(st_.Path("photos/4.png")));
    EXPECT_EQ(readFile(st_.Path("station.db-waiting/00000000000000000001.png")), kPhoto);
    other.exec("ROLLBACK");
  }
  auto waited = ws_->Read(30s);
  ASSERT_TRUE(waited) << st_.Log();
  EXPECT_EQ(boost::json::parse(*waited).as_object()["id"].as_int64(), 4);
  EXPECT_TRUE(fs::is_empty(st_.Path("station.db-waiting")));
  expectStored(reading(kParcel), 4);
  EXPECT_EQ(ids(), (std::vector<long long>{3, 4}));
  EXPECT_EQ(photoFiles(), (std::set<std::string>{"3.png", "4.png"}));
}

TEST_F(Photos, APhotoTheCoreDidNotFinishIsNeverFiledAndTheMeasurementIsStoredWithoutIt) {
  fixture::TestCore core(st_.Path("core"));
  start();
  const std::string cut = kPhoto.substr(0, kPhoto.size() - 12);  // its IEND chunk never came
  struct Case {
    const char* name;
    std::optional<std::string> photo;
  } cases[] = {{"cut short", cut}, {"empty", ""}, {"missing", std::nullopt}};
  std::uint64_t id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Message m = reading(kParcel, c.photo);
    expectStored(m, ++id);
    EXPECT_EQ(m.photo, "");
    EXPECT_EQ(reading(kEmpty).state, "idle");
  }
  // The measurement on demand likewise: its answer has no photo to store.
  core.SetAnswer({.response = std::string(kParcel), .photo = cut});
  auto taken = Http(st_.port(), "GET", "/api/mesuretrigger");
  ASSERT_EQ(taken.status, 200u) << taken.body;
  EXPECT_FALSE(boost::json::parse(taken.body).as_object().contains("photo")) << taken.body;

  {
    SQLite::Database db(st_.Path("station.db").string());
    EXPECT_EQ(db.execAndGet("SELECT count(*) FROM mesures WHERE photo = ''").getInt(), 3);
  }
  EXPECT_TRUE(photoFiles().empty());
  EXPECT_THAT(st_.Log(), HasSubstr("Warning: measurement without a photo: the core's photo is not a whole PNG: cut "
                                   "short: no IEND chunk"));
  EXPECT_THAT(st_.Log(), HasSubstr("not a whole PNG: empty file"));
  EXPECT_THAT(Http(st_.port(), "GET", "/metrics").body, HasSubstr("\nstation_photos_not_whole_total 4\n"));

  // A whole photo is filed as ever.
  Message whole = reading(kParcel);
  expectStored(whole, 4);
  EXPECT_EQ(whole.photo, st_.Path("photos/4.png").string());
  EXPECT_EQ(readFile(st_.Path("photos/4.png")), kPhoto);
}

TEST_F(Photos, WhatAnInterruptedSaveLeftIsSweptAtTheNextStart) {
  start();
  expectStored(reading(kParcel), 1);
  st_.Stop();
  std::ofstream(st_.Path("outside.png")) << "keep";
  for (auto name :
       {"2.png", "01.png", ".saving-3.png", "temp/0f8e2c56-0000-4000-8000-000000000000.png", "temp/junk", "notes.txt"})
    std::ofstream(st_.Path("photos") / name) << "left";
  fs::create_directories(st_.Path("photos/5.png"));
  fs::create_symlink(st_.Path("outside.png"), st_.Path("photos/9.png"));

  ASSERT_TRUE(st_.Start()) << st_.Log();
  EXPECT_EQ(photoFiles(), (std::set<std::string>{"1.png", "9.png", "notes.txt"}));
  EXPECT_EQ(readFile(st_.Path("photos/1.png")), kPhoto);
  EXPECT_TRUE(fs::is_directory(st_.Path("photos/5.png")));
  EXPECT_TRUE(fs::is_symlink(st_.Path("photos/9.png")));
  EXPECT_EQ(readFile(st_.Path("outside.png")), "keep");
  std::string log = st_.Log();
  EXPECT_THAT(log, HasSubstr("Removed photo without a record: " + st_.Path("photos/2.png").string()));
  EXPECT_THAT(log, HasSubstr("Removed photo without a record: " + st_.Path("photos/.saving-3.png").string()));
  EXPECT_THAT(log, HasSubstr("Removed leftover temporary photo: " + st_.Path("photos/temp/junk").string()));
}

}  // namespace
