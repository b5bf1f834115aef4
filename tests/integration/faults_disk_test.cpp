// The station's disk filling up, through the real binary: the database and the
// photo folder on one small file system that a neighbour fills and then frees.
// While it is full nothing is half filed; once there is room the next parcels
// are stored, and the database is whole.

#include "fixture.h"
#include "messages.h"
#include "mount.h"
#include "readings.h"
#include "testcore.h"
#include "wsclient.h"

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;
using fixture::Mount;
using fixture::Station;
using namespace std::chrono_literals;

using fixture::kEmpty;
using fixture::kParcel;
using fixture::Message;
const std::string kPhoto = fixture::TestCore::Photo(0, 160, 140);

class DiskFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(st_.Path("disk"));
    std::string why;
    disk_ = Mount::Tmpfs(st_.Path("disk"), 2 * 1024 * 1024, why);
    if (!disk_) GTEST_SKIP() << why;
    auto replace = [&](std::string_view from, const std::string& to) {
      auto at = st_.appConfig.find(from);
      ASSERT_NE(at, std::string::npos) << from;
      st_.appConfig.replace(at, from.size(), to);
    };
    replace(st_.dir().string() + "/station.db", db().string());
    replace(st_.dir().string() + "/photos", photos().string());
    ASSERT_TRUE(st_.Start()) << st_.Log();
    ASSERT_TRUE(st_.UseNoScanner()) << st_.Log();
    ws_ = std::make_unique<wsclient::Client>(st_.port());
  }
  void TearDown() override {
    ws_.reset();
    st_.Stop();
    disk_.reset();
  }

  fs::path db() const { return st_.Path("disk/station.db"); }
  fs::path photos() const { return st_.Path("disk/photos"); }

  Message reading(std::string_view json) {
    { std::ofstream(st_.Path("core/photo.png"), std::ios::binary) << kPhoto; }
    fixture::TestCore::WriteAtomically(st_.Path("core/automesure.json"), std::string(json));
    // What these cases compare of it.
    Message m = fixture::ParseMessage(ws_->Read(30s));
    return {.state = m.state, .error = m.error, .id = m.id};
  }

  // Fills what is left of the disk.
  void fill() const {
    std::ofstream out(st_.Path("disk/filler"), std::ios::binary);
    const std::string chunk(4096, 'f');
    while (out.write(chunk.data(), chunk.size()) && out.flush()) {
    }
  }

  // The ids of the stored records, and the photos filed for them.
  std::set<std::string> rows() const {
    SQLite::Database d(db().string());
    SQLite::Statement q(d, "SELECT id FROM mesures");
    std::set<std::string> out;
    while (q.executeStep()) out.insert(std::to_string(q.getColumn(0).getInt64()) + ".png");
    return out;
  }
  std::set<std::string> photoFiles() const {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(photos()))
      // A photo's thumbnail comes and goes with it (HistoryPhotos checks that).
      if (!e.is_directory() && !e.path().string().ends_with(".thumb.png"))
        out.insert(e.path().lexically_relative(photos()).string());
    return out;
  }

  std::unique_ptr<Mount> disk_;
  Station st_;
  std::unique_ptr<wsclient::Client> ws_;
};

TEST_F(DiskFaults, AFullDiskFilesNothingHalfAndParcelsAreStoredAgainOnceThereIsRoom) {
  const Message idle{"idle"};
  EXPECT_EQ(reading(kParcel), (Message{"measure", "", 1})) << st_.Log();
  EXPECT_EQ(reading(kEmpty), idle);

  fill();
  for (int parcel = 0; parcel < 3; ++parcel) {
    SCOPED_TRACE(parcel);
    EXPECT_EQ(reading(kParcel), (Message{"server_error", "backend_fail"}));
    EXPECT_EQ(reading(kEmpty), idle);
  }
  EXPECT_EQ(rows(), (std::set<std::string>{"1.png"}));
  EXPECT_EQ(photoFiles(), (std::set<std::string>{"1.png"}));

  fs::remove(st_.Path("disk/filler"));
  EXPECT_EQ(reading(kParcel), (Message{"measure", "", 2})) << st_.Log();
  EXPECT_EQ(reading(kEmpty), idle);
  EXPECT_EQ(reading(kParcel), (Message{"measure", "", 3}));
  EXPECT_EQ(rows(), (std::set<std::string>{"1.png", "2.png", "3.png"}));
  EXPECT_EQ(photoFiles(), rows()) << "every record with its photo, every photo with its record";

  SQLite::Database d(db().string());
  EXPECT_EQ(d.execAndGet("PRAGMA integrity_check").getString(), "ok");
  EXPECT_TRUE(st_.Running());
}

}  // namespace
