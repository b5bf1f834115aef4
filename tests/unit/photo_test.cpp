/*
 * Checks the photo path helpers, then the copying, filing and removing of photos, against real
 * files. The first two tests work on strings alone; the others share a fixture that builds a
 * folder tree per process and deletes it after each test. A photo travels from the core's file to
 * a temporary copy with a fresh name, then to a name made from its id. The temporary copy outlives
 * the filing and is removed by a separate call, so the order copy, rename, remove matters.
 */
#include "domain/photo/photo.h"

#include "core-sim/png.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <thread>
#include <vector>

using namespace apiserver;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each pixel is a palette index: every third is 1 and the rest 0, so 64 of the 192 take the second
// colour. Tests compare files with the result of a second call, so equal input must encode to
// equal bytes.
std::string wholePng() {
  const std::array<std::uint8_t, 3> palette[] = {{0, 0, 0}, {200, 10, 10}};
  std::vector<std::uint8_t> pixels(16 * 12);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = i % 3 == 0;
  return coresim::EncodePng({.width = 16, .height = 12, .palette = palette, .pixels = pixels});
}

TEST(Photo, PathsAreJoinedAndCleaned) {
  EXPECT_EQ(photo::JoinPath({"./photos/", "17.png"}), "photos/17.png");
  EXPECT_EQ(photo::JoinPath({"./photos/", "temp", "x.png"}), "photos/temp/x.png");
  // The empty part adds nothing and ".." takes back "photos", so joining by itself does not keep a
  // path inside the folder.
  EXPECT_EQ(photo::JoinPath({"/srv/photos/", "", "../x.png"}), "/srv/x.png");
}

TEST(Photo, OnlyEntriesDirectlyInTheTemporaryFolderCount) {
  const std::string folder = "./photos/";
  // Paths are judged after cleaning: "photos/x/../temp/a.png" counts, while "photos/temp/.."
  // cleans to "photos" and does not. The folder itself and anything deeper than one level are
  // refused too.
  struct Case {
    std::string path;
    bool inTemp;
  } cases[] = {
      {"photos/temp/a.png", true},
      {"./photos//temp/a.png", true},
      {"photos/x/../temp/a.png", true},
      {"photos/17.png", false},
      {"photos/temp/", false},
      {"photos/temp", false},
      {"photos/temp/..", false},
      {"photos/temp/sub/a.png", false},
      {"../../etc/passwd", false},
      {"/etc/passwd", false},
      {"photos/temp/../../etc/passwd", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(photo::IsInTempFolder(folder, c.path), c.inTemp);
  }
}

class PhotoFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's tree.
    dir_ = fs::temp_directory_path() / ("photo-test-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "photos" / "temp");
    folder_ = (dir_ / "photos").string() + "/";
    corePhoto_ = (dir_ / "core.png").string();
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
  std::string folder_;     // the photo folder, as the settings may write it
  std::string corePhoto_;  // the core's photo
};

TEST_F(PhotoFiles, CopiesGetFreshVersion4Names) {
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before the copy reads it.
  std::ofstream(corePhoto_, std::ios::binary) << wholePng();
  std::set<std::string> names;
  // In a version 4 UUID the third group starts with 4 and the fourth with 8, 9, a or b. Upper-case
  // digits would fail here.
  const std::regex uuid4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.png");
  for (int i = 0; i < 20; ++i) {
    auto path = photo::CopyPhotoToStaticPath(corePhoto_, folder_, {});
    ASSERT_TRUE(path);
    EXPECT_EQ(fs::path(*path).parent_path(), dir_ / "photos" / "temp");
    EXPECT_TRUE(std::regex_match(fs::path(*path).filename().string(), uuid4)) << *path;
    EXPECT_EQ(fs::file_size(*path), wholePng().size());
    names.insert(*path);
  }
  // A repeated name would collapse in the set and leave fewer than 20.
  EXPECT_EQ(names.size(), 20u);
}

TEST_F(PhotoFiles, APhotoThatIsNotWholeWithinTheWaitIsNotCopied) {
  const std::string png = wholePng();
  // An IEND chunk is 12 bytes: length, type and checksum of 4 each, with no data. Dropping the
  // last 12 bytes therefore leaves a PNG that lacks just its end mark.
  struct Case {
    const char* name;
    std::optional<std::string> content;  // none: no file
    std::string why;
  } cases[] = {
      {"missing", std::nullopt, "no such file or directory"},
      {"empty", "", "empty file"},
      {"cut short", png.substr(0, png.size() - 12), "cut short: no IEND chunk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The file of the case before must go, or the "missing" case would depend on its place in the
    // table.
    fs::remove(corePhoto_);
    if (c.content) std::ofstream(corePhoto_, std::ios::binary) << *c.content;
    auto copied = photo::CopyPhotoToStaticPath(corePhoto_, folder_, {.attempts = 3, .pause = 1ms});
    ASSERT_FALSE(copied);
    EXPECT_THAT(copied.error().text, ::testing::HasSubstr(c.why));
    // A refused photo must leave no partial copy behind.
    EXPECT_TRUE(fs::is_empty(dir_ / "photos" / "temp"));
  }
}

TEST_F(PhotoFiles, APhotoFinishedWithinTheWaitIsCopiedWhole) {
  const std::string png = wholePng();
  std::ofstream(corePhoto_, std::ios::binary) << png.substr(0, png.size() / 2);
  // The core finishes its photo after the first look.
  std::jthread core([&] {
    std::this_thread::sleep_for(30ms);
    // Append mode adds the second half; a plain open would truncate the first half away.
    std::ofstream(corePhoto_, std::ios::binary | std::ios::app) << png.substr(png.size() / 2);
  });
  // Up to 2000 looks 5 ms apart allow about ten seconds, far more than the writer's 30 ms, so a
  // slow machine does not fail the test.
  auto copied = photo::CopyPhotoToStaticPath(corePhoto_, folder_, {.attempts = 2000, .pause = 5ms});
  ASSERT_TRUE(copied) << copied.error().text;
  std::ifstream in(*copied, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), png);
}

TEST_F(PhotoFiles, RenamingFilesThePhotoUnderTheId) {
  std::ofstream(dir_ / "core.png", std::ios::binary) << wholePng();
  std::string temp = photo::CopyPhotoToStaticPath(corePhoto_, folder_, {}).value();
  struct stat st {};
  ASSERT_EQ(::stat(temp.c_str(), &st), 0);
  // The copy's mode must be 0777 less the umask: with a umask of 022 that is 0755.
  EXPECT_EQ(
      st.st_mode & 0777, 0777 & ~[] {
        // The umask can be read only by setting it, so it is set to 0 and put back at once.
        mode_t m = ::umask(0);
        ::umask(m);
        return m;
      }());
  // Id 17 already has a photo, so filing has to replace it.
  std::ofstream(dir_ / "photos" / "17.png") << "an older photo";
  auto filed = photo::RenamePhotoInStaticPath(folder_, 17, temp);
  ASSERT_TRUE(filed);
  EXPECT_EQ(*filed, (dir_ / "photos" / "17.png").string());
  std::ifstream in(*filed);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), wholePng());
  // The temporary photo is the caller's to remove once its record is stored.
  EXPECT_TRUE(fs::exists(temp));
  photo::RemoveTempPhoto(folder_, temp);
  EXPECT_FALSE(fs::exists(temp));
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(dir_ / "photos")) left.insert(e.path().filename().string());
  // Filing also leaves a thumbnail beside the photo; "temp" is the folder itself.
  EXPECT_EQ(left, (std::set<std::string>{"17.png", "17.thumb.png", "temp"}));

  // The temporary photo is gone by now, so filing it again must fail and create nothing under id
  // 18.
  auto again = photo::RenamePhotoInStaticPath(folder_, 18, temp);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text, "photo is not a file in the temporary photo folder");
  EXPECT_FALSE(fs::exists(dir_ / "photos" / "18.png"));
}

TEST_F(PhotoFiles, RemovingTakesOnlyARegularFileByItsName) {
  std::ofstream(dir_ / "keep") << "keep";
  fs::create_directories(dir_ / "photos" / "3.png");
  fs::create_symlink(dir_ / "keep", dir_ / "photos" / "4.png");
  std::ofstream(dir_ / "photos" / "5.png") << "x";
  // Id 3 is a directory, 4 a symlink and 5 a regular file; just the last may go, and the link's
  // target must survive.
  for (std::uint64_t id : {3, 4, 5}) photo::RemovePhoto(folder_, id);
  EXPECT_TRUE(fs::is_directory(dir_ / "photos" / "3.png"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "photos" / "4.png"));
  EXPECT_TRUE(fs::exists(dir_ / "keep"));
  EXPECT_FALSE(fs::exists(dir_ / "photos" / "5.png"));
  // These are a file outside the temporary folder, that folder itself, and a path that starts in
  // it but climbs out to "keep".
  for (auto path : {(dir_ / "keep").string(), (dir_ / "photos" / "temp").string(),
                    (dir_ / "photos" / "temp" / ".." / ".." / "keep").string()})
    photo::RemoveTempPhoto(folder_, path);
  EXPECT_TRUE(fs::exists(dir_ / "keep"));
  EXPECT_TRUE(fs::is_directory(dir_ / "photos" / "temp"));
}

}  // namespace
