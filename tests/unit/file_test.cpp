#include "models/support/file.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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

}  // namespace
