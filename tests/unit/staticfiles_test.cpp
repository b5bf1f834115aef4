/*
 * Checks how request paths become files under a mount root, and that nothing outside the root is
 * served. The tests go from the inside out: the pure path cleaning, the two functions that open a
 * name beneath a directory, the mount that joins these with index files and content types, and the
 * cache that keeps contents in memory. Real links, a pipe and changed files on disk are used,
 * since the rules depend on what the file system does.
 */
#include "http/staticfiles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

using namespace apiserver;

namespace {

namespace fs = std::filesystem;

// A path with a ".." segment is refused and not resolved, so "/a/../b" fails although it would
// stay inside. Decoding comes before that check, which is how "%2e%2e" is caught, and an encoded
// slash is refused because it would create a segment. The empty result stands for the root itself
// and differs from no result. Names that merely contain dots, such as "..." or "b..", are
// ordinary.
TEST(CleanStaticPath, KeepsEveryPathInsideTheMount) {
  struct Case {
    std::string rest;
    std::optional<std::string> want;
  } cases[] = {
      {"", ""},
      {"/", ""},
      {"/index.html", "index.html"},
      {"/a//b/./c", "a/b/c"},
      {"/css/app.css/", "css/app.css"},
      {"/my%20file.txt", "my file.txt"},
      {"/%41bc", "Abc"},
      {"/...", "..."},
      {"/..a/b..", "..a/b.."},
      {"/a\\..\\b", "a\\..\\b"},  // a backslash is an ordinary byte of a name here
      {"/..", std::nullopt},
      {"/../etc/passwd", std::nullopt},
      {"/a/../b", std::nullopt},
      {"/a/..", std::nullopt},
      {"/%2e%2e/x", std::nullopt},
      {"/%2E%2e/x", std::nullopt},
      {"/.%2e/x", std::nullopt},
      {"/a%2fb", std::nullopt},
      {"/..%2F..%2Fetc", std::nullopt},
      {"/a%00b", std::nullopt},
      {std::string("/a\0b", 4), std::nullopt},
      {"/a%zz", std::nullopt},
      {"/a%4", std::nullopt},
      {"/a%", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rest);
    EXPECT_EQ(http::CleanStaticPath(c.rest), c.want);
  }
}

// A mount root beside a secret it must never give away, with links of every kind.
class StaticMountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "mount-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so tmpl holds the real path
    // afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    base_ = tmpl;
    root_ = base_ / "www";
    write("secret.txt", "secret");
    write("www/index.html", "root index");
    write("www/sub/index.html", "sub index");
    write("www/sub/page.css", "body{}");
    fs::create_directories(root_ / "emptydir");
    fs::create_symlink("index.html", root_ / "link-in");
    fs::create_symlink("sub", root_ / "dirlink-in");
    // A relative link is resolved from the directory that holds it, so this one leads from www up
    // to the secret beside it.
    fs::create_symlink("../secret.txt", root_ / "link-out");
    fs::create_symlink(base_ / "secret.txt", root_ / "abs-link-out");
    fs::create_symlink(base_, root_ / "dirlink-out");
    ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0644), 0);
  }
  // remove_all deletes links without following them, so the link from the root back to base_
  // causes no loop.
  void TearDown() override { fs::remove_all(base_); }

  void write(const std::string& rel, const std::string& content) {
    fs::create_directories((base_ / rel).parent_path());
    std::ofstream(base_ / rel, std::ios::binary) << content;
  }

  fs::path base_;
  fs::path root_;
};

// A directory is answered with its index.html, or with nothing when it has none. The content type
// follows the requested name: "/link-in" leads to an HTML file but has no extension, so it gets
// the general binary type. Links are followed as long as they end inside the root.
TEST_F(StaticMountTest, ServesFilesAndIndexesButNothingOutsideTheRoot) {
  http::StaticMount mount(root_.string());
  struct Case {
    std::string rest;
    std::optional<std::string> content;
    std::string contentType = "text/html; charset=utf-8";
  } cases[] = {
      {"", "root index"},
      {"/", "root index"},
      {"/index.html", "root index"},
      {"/sub", "sub index"},
      {"/sub/", "sub index"},
      {"/sub/page.css", "body{}", "text/css; charset=utf-8"},
      {"/link-in", "root index", "application/octet-stream"},
      {"/dirlink-in/page.css", "body{}", "text/css; charset=utf-8"},
      {"/link-out", std::nullopt},
      {"/abs-link-out", std::nullopt},
      {"/dirlink-out/secret.txt", std::nullopt},
      {"/../secret.txt", std::nullopt},
      {"/%2e%2e/secret.txt", std::nullopt},
      {"/emptydir", std::nullopt},
      {"/fifo", std::nullopt},  // and returns at once instead of waiting for a writer
      {"/missing.js", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rest);
    auto file = mount.Open(c.rest, true);
    ASSERT_EQ(file.has_value(), c.content.has_value());
    if (!file) continue;
    ASSERT_TRUE(file->content);
    EXPECT_EQ(*file->content, *c.content);
    EXPECT_EQ(file->size, c.content->size());
    EXPECT_EQ(file->contentType, c.contentType);
  }
}

TEST_F(StaticMountTest, BothWaysOfOpeningRefuseToLeaveTheDirectory) {
  // The descriptor serves as the fixed starting point for both functions; O_PATH is enough, since
  // names are looked up from it and it is not read.
  int dir = ::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  struct Case {
    std::string rel;
    bool opens;
  } cases[] = {
      {"", true},
      {"index.html", true},
      {"link-in", true},
      {"dirlink-in/page.css", true},
      {"..", false},
      {"../secret.txt", false},
      {"link-out", false},
      {"dirlink-out/secret.txt", false},
      {"abs-link-out", false},
      {"/etc/passwd", false},
      {"sub/../../secret.txt", false},
  };
  // Both functions must give the same answer for each name, so that the choice between them never
  // changes what is served. The empty name opens the directory itself.
  for (auto open : {http::OpenBeneath, http::OpenBeneathWithoutOpenat2}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.rel);
      int fd = open(dir, c.rel);
      EXPECT_EQ(fd >= 0, c.opens);
      if (fd < 0) continue;
      // Close-on-exec keeps the descriptor from being inherited by a program that the process
      // starts.
      EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
      ::close(fd);
    }
  }
  ::close(dir);
}

// The root does not exist when the mount is made. The failed request must not be remembered, as
// the next one has to find the new directory.
TEST_F(StaticMountTest, ServesADirectoryThatAppearsAfterTheMountWasMade) {
  http::StaticMount mount((base_ / "later").string());
  EXPECT_FALSE(mount.Open("/a.txt", true));
  write("later/a.txt", "now here");
  auto file = mount.Open("/a.txt", true);
  ASSERT_TRUE(file);
  EXPECT_EQ(*file->content, "now here");
}

// The status is taken from the open descriptor and not from the path, so it describes the very
// file whose bytes are read, even if the name is replaced meanwhile. Returns null when the file
// cannot be opened, so callers that dereference need one that exists.
std::shared_ptr<const std::string> contentOf(http::FileCache& cache, const fs::path& p) {
  http::UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.Get(), &st) != 0) return nullptr;
  return cache.Content(fd.Get(), st);
}

TEST_F(StaticMountTest, CacheNeverServesAChangedFile) {
  auto path = base_ / "www/changing.js";
  {
    // With the real settling time a file just written is read afresh each time,
    // so a rewrite within one timestamp tick still shows.
    http::FileCache cache(1 << 20, 1 << 16);
    write("www/changing.js", "one");
    EXPECT_EQ(*contentOf(cache, path), "one");
    write("www/changing.js", "two");
    EXPECT_EQ(*contentOf(cache, path), "two");
  }

  // With no settling time a file is kept at once, so hits can be tested without waiting. Comparing
  // the pointers shows that the same string came back and not an equal copy.
  http::FileCache cache(1 << 20, 1 << 16, std::chrono::seconds(0));
  auto first = contentOf(cache, path);
  EXPECT_EQ(contentOf(cache, path), first) << "an unchanged file comes from memory";

  write("www/changing.js", "three");
  EXPECT_EQ(*contentOf(cache, path), "three");

  // Replaced by a rename: another file at the same name.
  write("www/next.js", "four");
  fs::rename(base_ / "www/next.js", path);
  EXPECT_EQ(*contentOf(cache, path), "four");

  // Truncated in place to the same length with new bytes and an old mtime. The
  // pause puts the change in a later timestamp tick, which is what settling
  // waits for in real use.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  write("www/changing.js", "fore");
  // The new text has the same four bytes in length and the old modification time is put back, in
  // the same file. What still differs is the change time, which the system sets and utimensat
  // cannot restore.
  timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  EXPECT_EQ(*contentOf(cache, path), "fore") << "the change time still tells";
}

TEST_F(StaticMountTest, AKeptFileReplacedByALinkOutsideIsNotServed) {
  auto caches = std::make_shared<http::StaticCaches>();
  // Put in place before the mount is made, so its first request already uses a cache that keeps
  // files at once.
  caches->files = http::FileCache(1 << 20, 1 << 16, std::chrono::seconds(0));
  http::StaticMount mount(root_.string(), caches);
  write("www/kept.txt", "kept");
  auto first = mount.Open("/kept.txt", true);
  ASSERT_TRUE(first && first->content);
  auto again = mount.Open("/kept.txt", true);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->content, first->content) << "a kept file comes from memory";

  // The name now leads outside the root: what memory holds for it does not count.
  fs::create_symlink(base_ / "secret.txt", root_ / "swap");
  // Renaming the link over the old name swaps it in one step. The mount must look the name up
  // beneath the root on each request before it asks the cache, or the kept content would still be
  // served.
  fs::rename(root_ / "swap", root_ / "kept.txt");
  EXPECT_FALSE(mount.Open("/kept.txt", true));
  // Gone from the root: gone from the replies, whatever memory holds.
  fs::remove(root_ / "kept.txt");
  EXPECT_FALSE(mount.Open("/kept.txt", true));
}

TEST_F(StaticMountTest, CacheStaysWithinItsCapacity) {
  // The capacity is 10 bytes in total and 8 for one file. Two files of 6 bytes make 12, so keeping
  // b pushes a out; the file of 10 bytes exceeds the limit for one and is read without being kept.
  http::FileCache cache(10, 8, std::chrono::seconds(0));
  write("www/a", "aaaaaa");
  write("www/b", "bbbbbb");
  write("www/big", "0123456789");
  auto a = contentOf(cache, root_ / "a");
  auto b = contentOf(cache, root_ / "b");  // a is dropped to make room
  // The variable a still holds the old string, so a fresh copy cannot land at the same address and
  // the pointers must differ.
  EXPECT_NE(contentOf(cache, root_ / "a"), a);
  EXPECT_EQ(*contentOf(cache, root_ / "big"), "0123456789");  // larger than any kept file, still read
}

}  // namespace
