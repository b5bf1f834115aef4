// The station killed outright (SIGKILL, as a power cut would leave it) at
// random moments while measurements are being stored, twenty times over: the
// database stays whole, no record is left without its photo, and the photos
// an interrupted save left are gone once the station is back.

#include "fixture.h"
#include "testcore.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using fixture::Http;
using fixture::Station;
using fixture::TestCore;
using namespace std::chrono_literals;

constexpr const char* kParcel = R"({"X":100,"Y":300,"Z":200,"W":1500})";

// The ids of the stored records, and whether every row names its own photo, on disk.
std::set<std::string> storedPhotos(const Station& st, std::string& problems) {
  SQLite::Database db(st.Path("station.db").string(), SQLite::OPEN_READWRITE);
  std::string check = db.execAndGet("PRAGMA integrity_check").getString();
  if (check != "ok") problems += "integrity_check: " + check + "\n";
  std::set<std::string> names;
  SQLite::Statement q(db, "SELECT `id`, `photo` FROM `mesures`");
  while (q.executeStep()) {
    std::string id = q.getColumn(0).getString();
    std::string photo = q.getColumn(1).getString();
    names.insert(id + ".png");
    if (fs::path(photo).filename() != id + ".png") problems += "row " + id + " names " + photo + "\n";
    if (!fs::is_regular_file(st.Path("photos") / (id + ".png"))) problems += "row " + id + " has no photo\n";
  }
  return names;
}

std::set<std::string> photoFiles(const Station& st) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(st.Path("photos")))
    // A photo's thumbnail comes and goes with it (HistoryPhotos checks that).
    if (!e.is_directory() && !e.path().string().ends_with(".thumb.png"))
      out.insert(e.path().lexically_relative(st.Path("photos")).string());
  return out;
}

TEST(Kill, TwentyKillsWhileMeasurementsAreStoredLeaveNoHalfFiledRecord) {
  Station st;
  st.appConfig =
      std::regex_replace(st.appConfig, std::regex("MesurementHistorySize = 100"), "MesurementHistorySize = 5");
  TestCore core(st.Path("core"));
  core.SetAnswer({.response = kParcel, .photo = TestCore::Photo(0, 100, 100)});
  std::mt19937 random(20240917);
  std::uniform_int_distribution<int> moment(20, 400);
  int stored = 0;
  for (int kill = 1; kill <= 20; ++kill) {
    SCOPED_TRACE(kill);
    ASSERT_TRUE(st.Start()) << st.Log();
    if (kill == 1) {
      ASSERT_TRUE(st.SetScannerInUse(false));
    }
    // What the last kill left is swept at the start.
    std::string problems;
    std::set<std::string> rows = storedPhotos(st, problems);
    EXPECT_EQ(problems, "");
    EXPECT_EQ(photoFiles(st), rows);

    std::atomic<bool> flowing = true;
    std::jthread client([&] {
      while (flowing) {
        auto taken = Http(st.port(), "GET", "/api/mesuretrigger");
        if (taken.status != 200) continue;
        if (Http(st.port(), "POST", "/api/mesure", taken.body).status == 200) ++stored;
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)) + 200ms);
    st.Stop();  // SIGKILL
    flowing = false;
    client.join();

    storedPhotos(st, problems);
    EXPECT_EQ(problems, "");
  }
  EXPECT_GT(stored, 0) << "nothing was stored between the kills";
}

}  // namespace
