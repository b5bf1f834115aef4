#include "base/support/file.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace apiserver;

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The exchange folder is shared with other processes: a link planted at a
// file's name must neither leak the file it points at nor overwrite it.
TEST(File, ALinkAtTheNameIsNeverFollowed) {
  fs::path dir = fs::temp_directory_path() / ("file-test-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "secret") << "do not touch";
  fs::create_symlink(dir / "secret", dir / "automesure.json");

  auto read = support::ReadFile((dir / "automesure.json").string());
  ASSERT_FALSE(read);
  EXPECT_THAT(read.error().text, HasSubstr("too many levels of symbolic links"));

  auto written = support::WriteFile((dir / "automesure.json").string(), "overwritten", 0644);
  ASSERT_FALSE(written);
  EXPECT_EQ(slurp(dir / "secret"), "do not touch");

  // A FIFO is refused at once instead of holding the thread until a writer comes.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  auto fromFifo = support::ReadFile((dir / "fifo").string());
  ASSERT_FALSE(fromFifo);
  EXPECT_THAT(fromFifo.error().text, HasSubstr("invalid argument"));
  EXPECT_FALSE(support::WriteFile((dir / "fifo").string(), "x", 0644));

  // A link higher up the path is the installer's choice and is followed.
  fs::create_directories(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "linked");
  ASSERT_TRUE(support::WriteFile((dir / "linked" / "f").string(), "ok", 0644));
  EXPECT_EQ(slurp(dir / "real" / "f"), "ok");
  fs::remove_all(dir);
}

// A new file gets the mode asked for, none at all included; a file that is
// there keeps its own and loses its old content.
TEST(File, WriteCreatesWithTheModeOrCutsWhatIsThere) {
  fs::path path = fs::temp_directory_path() / ("write-test-" + std::to_string(::getpid()));
  fs::remove(path);
  ASSERT_TRUE(support::WriteFile(path.string(), "first, longer text", 0000));
  struct stat s {};
  ASSERT_EQ(::stat(path.c_str(), &s), 0);
  EXPECT_EQ(s.st_mode & 07777, 0u);
  fs::permissions(path, fs::perms(0640));
  ASSERT_TRUE(support::WriteFile(path.string(), "second", 0644));
  ASSERT_EQ(::stat(path.c_str(), &s), 0);
  EXPECT_EQ(s.st_mode & 07777, 0640u);
  EXPECT_EQ(slurp(path), "second");
  fs::remove(path);

  auto missing = support::WriteFile("/no/such/dir/file", "x", 0644);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "open /no/such/dir/file: no such file or directory");
}

}  // namespace
