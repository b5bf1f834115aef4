/*
 * Takes a folder-backed queue of measurements through a restart: entries are put, the object is
 * destroyed, and a new one on the same folder must find them again. The names that Put returns are
 * the keys for Read and Remove, and their order is the order of arrival. The folder on disk is the
 * only state that passes from one object to the next.
 */
#include "domain/measurement/spool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

using namespace apiserver;

namespace {

namespace fs = std::filesystem;

class SpoolFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("spool-test-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Just the parent is created here; the spool makes this folder itself, and the test checks
    // that it is open to its owner alone.
    folder_ = (dir_ / "station.db-waiting").string();
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Lists hidden names too, so leftovers cannot go unnoticed. A set is used because directory
  // iteration has no fixed order.
  std::set<std::string> files() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(folder_)) out.insert(e.path().filename().string());
    return out;
  }
  fs::path dir_;
  std::string folder_;
};

TEST_F(SpoolFiles, EntriesComeBackWholeInTheOrderTheyWerePutAlsoAfterARestart) {
  std::ofstream(dir_ / "photo.png", std::ios::binary) << "the photo";
  std::string first, second;
  {
    measurement::Spool spool(folder_);
    EXPECT_EQ(fs::status(folder_).permissions() & fs::perms::all, fs::perms::owner_all);
    auto a = spool.Put({.Barcode = "A", .Weight = 1500, .Photo = (dir_ / "photo.png").string()},
                       (dir_ / "photo.png").string());
    auto b = spool.Put({.Barcode = "B", .Weight = 700, .IntegrationCompleted = "ERR"}, "");
    ASSERT_TRUE(a && b);
    first = *a;
    second = *b;
    EXPECT_EQ(spool.Waiting(), 2u);
  }
  // What a stop cut short: a passing name, and a photo whose record never came.
  std::ofstream(fs::path(folder_) / ".00000000000000000003.json.part") << "{";
  std::ofstream(fs::path(folder_) / "00000000000000000004.png") << "half";

  measurement::Spool spool(folder_);
  EXPECT_EQ(spool.Waiting(), 2u);
  EXPECT_EQ(spool.Names(), (std::vector<std::string>{first, second}));
  auto a = spool.Read(first);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->m.Barcode, "A");
  EXPECT_EQ(a->m.Weight, 1500);
  EXPECT_EQ(a->m.Photo, "") << "the photo is the spool's own";
  std::ifstream in(a->photo, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the photo");
  auto b = spool.Read(second);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->photo, "");
  EXPECT_EQ(b->m.IntegrationCompleted, "ERR");

  // Numbers go on after the highest kept.
  auto c = spool.Put({.Barcode = "C"}, "");
  ASSERT_TRUE(c);
  // Names are compared as text, which follows the numbers as long as they are padded with zeros to
  // one width.
  EXPECT_GT(*c, second);
  spool.Remove(first);
  spool.Remove(second);
  EXPECT_EQ(spool.Names(), (std::vector<std::string>{*c}));
  // The photo of the first entry is gone with its record, and so are both leftovers planted before
  // the restart.
  EXPECT_EQ(files(), (std::set<std::string>{*c + ".json"}));
  EXPECT_EQ(spool.Waiting(), 1u);

  // A photo that cannot be read keeps nothing.
  auto missing = spool.Put({.Barcode = "D"}, (dir_ / "gone.png").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(files(), (std::set<std::string>{*c + ".json"}));
}

}  // namespace
