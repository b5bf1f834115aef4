#pragma once
// Files served from a directory beneath a URL prefix. A request can never reach
// a file outside the directory: not by "..", encoded dots or slashes, NUL bytes,
// nor by symbolic links that lead out of it.
//
// Thread-safety: a StaticMount may be used from any number of threads at once.

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace apiserver::http {

struct StaticCaches;

// The path inside a mount for the part of a request path after the mount's
// prefix: percent-decoded, empty and "." segments dropped, joined by "/"; empty
// names the mount's own directory. None when the request must not be served
// from the mount: a ".." segment, an encoded slash, a NUL byte, a broken escape.
std::optional<std::string> CleanStaticPath(std::string_view rest);

// Opens relPath (relative, "" for the directory itself) beneath dirFd for
// reading, close-on-exec, resolving nothing outside dirFd, symbolic links
// included. -1 with errno set on failure.
int OpenBeneath(int dirFd, const std::string& relPath);

// OpenBeneath for kernels without openat2 (before 5.6): opens, then refuses a
// descriptor that the kernel reports outside dirFd. Symbolic links that stay
// inside are followed, as with openat2.
int OpenBeneathWithoutOpenat2(int dirFd, const std::string& relPath);

// An owned file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.Release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();
  int Get() const { return fd_; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A regular file found for a request, open for reading.
struct StaticFile {
  UniqueFd fd;
  std::uint64_t size = 0;
  std::string_view contentType;
  struct stat info {};  // the file's status when it was opened: validators and cache keys
  // The whole content when the file is small enough to be kept in memory;
  // otherwise null and the content is read from fd while it is sent.
  std::shared_ptr<const std::string> content;
};

class StaticMount {
 public:
  // caches: shared with other mounts, so that together they keep no more; null: its own.
  explicit StaticMount(std::string root, std::shared_ptr<StaticCaches> caches = nullptr);
  ~StaticMount();
  StaticMount(const StaticMount&) = delete;
  StaticMount& operator=(const StaticMount&) = delete;

  // The file for rest (the request path after the mount's prefix); a directory
  // gives its index.html. None when there is no such readable regular file, so
  // the request passes on. withContent: also load the content when it is small.
  std::optional<StaticFile> Open(std::string_view rest, bool withContent) const;

  StaticCaches& Caches() const { return *caches_; }

 private:
  int rootFd() const;

  std::string root_;
  std::shared_ptr<StaticCaches> caches_;
  // Opened on first use and then kept: a directory that appears after start-up
  // is still served, and each request resolves against the same directory.
  mutable std::atomic<int> rootFd_{-1};
};

// Files' contents kept in memory, checked against the file on every use so a
// changed file is never served stale.
//
// Thread-safety: Content may be called from any thread.
class FileCache {
 public:
  // settle: a file changed more recently than this is read but not kept, as a
  // second change within one timestamp tick would go unseen.
  FileCache(std::size_t capacity, std::size_t largestFile, std::chrono::seconds settle = std::chrono::seconds(2));
  ~FileCache();
  FileCache(const FileCache&) = delete;
  FileCache& operator=(const FileCache&) = delete;
  FileCache(FileCache&&) noexcept;
  FileCache& operator=(FileCache&&) noexcept;

  std::size_t LargestFile() const { return largestFile_; }

  // The content of the open regular file fd, whose fstat gave st: from memory
  // when the file is unchanged since it was kept, else read now. Null when the
  // file cannot be read.
  std::shared_ptr<const std::string> Content(int fd, const struct stat& st);
  // The kept content of the file whose status is st; null when it is not kept
  // or has changed since.
  std::shared_ptr<const std::string> Kept(const struct stat& st);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::size_t largestFile_;
  std::chrono::seconds settle_;
};

// Compressed copies of files, keyed by the file's identity and version, so a
// changed file is compressed anew.
//
// Thread-safety: any thread.
class GzipCache {
 public:
  explicit GzipCache(std::size_t capacity) : capacity_(capacity) {}

  // The copy kept for the file whose fstat gave st; null when none is.
  std::shared_ptr<const std::string> Find(const struct stat& st) const;
  void Keep(const struct stat& st, std::shared_ptr<const std::string> packed);

 private:
  using Key = std::tuple<dev_t, ino_t, off_t, std::int64_t, std::int64_t>;
  static Key keyOf(const struct stat& st);

  std::size_t capacity_;
  mutable std::mutex mu_;
  std::map<Key, std::shared_ptr<const std::string>> kept_;
};

// What the static mounts of one route table keep in memory. Sized for a
// station's web front end; photos beyond the largest file stream from disk.
struct StaticCaches {
  FileCache files{16u << 20, 1u << 20};
  GzipCache gzip{64};
};

}  // namespace apiserver::http
