/*
 * Turns the tail of a request path into an open regular file, or its cached bytes, beneath one
 * root directory. StaticMount::Open cleans the path, tries the memory cache with a single stat,
 * and otherwise goes through OpenBeneath, whose descriptor feeds fstat and FileCache::Content.
 * Cached contents are found by device and inode and then checked against size and timestamps, so a
 * name is not a key. The root descriptor and the openat2 flag are atomics; each cache guards its
 * entries with its own mutex.
 */
#include "http/staticfiles.h"

#include "base/support/text.h"
#include "http/context.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>
#include <ranges>
#include <unordered_map>

namespace apiserver::http {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// readlink cuts a long target silently, so a result that fills the buffer counts as a failure: a
// shortened path would mislead the prefix test in OpenBeneathWithoutOpenat2.
std::string procFdPath(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  std::string target(4096, '\0');
  ssize_t n = ::readlink(link, target.data(), target.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return {};
  target.resize(static_cast<std::size_t>(n));
  return target;
}

// A FIFO must not block the opener.
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// Shared by the whole process and cleared at the first ENOSYS. Relaxed order is enough: the flag
// guards no other data, and a stale true costs one more failed call.
std::atomic<bool> haveOpenat2{true};

}  // namespace

std::optional<std::string> CleanStaticPath(std::string_view rest) {
  std::string path = "/";
  for (std::size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (c == '%') {
      if (i + 2 >= rest.size()) return std::nullopt;
      int hi = hexValue(rest[i + 1]);
      int lo = hexValue(rest[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // "%41" gives 4 * 16 + 1 = 65, the letter A. Decoding happens once, so "%252e" becomes the
      // text "%2e" and not a dot.
      c = static_cast<char>(hi * 16 + lo);
      // An encoded slash would join segments that the check below sees apart.
      if (c == '/') return std::nullopt;
      i += 2;
    }
    // Tested after decoding, so a raw NUL and "%00" both end here; the kernel takes the path as a
    // C string, which a NUL would cut short.
    if (c == '\0') return std::nullopt;
    path += c;
  }
  // Refused rather than resolved: no request reaches a file by climbing, not
  // even one inside the root.
  for (auto segment : std::views::split(path, '/'))
    if (std::string_view(segment.begin(), segment.end()) == "..") return std::nullopt;
  return support::CleanPath(path).substr(1);
}

int OpenBeneath(int dirFd, const std::string& relPath) {
  const char* path = relPath.empty() ? "." : relPath.c_str();
  if (haveOpenat2.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = kOpenFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (int attempt = 0; attempt < 3; ++attempt) {
      long fd = ::syscall(SYS_openat2, dirFd, path, &how, sizeof how);
      if (fd >= 0) return static_cast<int>(fd);
      // EAGAIN: a rename raced with the lookup; the kernel asks us to retry.
      if (errno != EAGAIN) break;
    }
    // Any other error is the answer for this path; falling back on it could open what openat2 has
    // just refused.
    if (errno != ENOSYS) return -1;
    haveOpenat2.store(false, std::memory_order_relaxed);
  }
  return OpenBeneathWithoutOpenat2(dirFd, relPath);
}

int OpenBeneathWithoutOpenat2(int dirFd, const std::string& relPath) {
  const char* path = relPath.empty() ? "." : relPath.c_str();
  if (path[0] == '/') {
    errno = EXDEV;
    return -1;
  }
  int fd = ::openat(dirFd, path, kOpenFlags);
  if (fd < 0) return -1;
  // Where the descriptor really landed, after every link and "..".
  std::string root = procFdPath(dirFd);
  std::string got = procFdPath(fd);
  // The byte after the prefix must be a slash: with root "/srv/www", the path "/srv/www2/a" starts
  // with the root but has '2' at index 8 and is refused. A root of "/" already ends in its slash.
  // A name that cannot be read is empty and refuses the file.
  bool inside = !root.empty() && !got.empty() &&
                (got == root || (got.starts_with(root) && (root == "/" || got[root.size()] == '/')));
  if (inside) return fd;
  ::close(fd);
  errno = EXDEV;
  return -1;
}

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.Release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

StaticMount::StaticMount(std::string root, std::shared_ptr<StaticCaches> caches)
    : root_(std::move(root)), caches_(caches ? std::move(caches) : std::make_shared<StaticCaches>()) {
  // A failure here is ignored, since Open calls rootFd again and retries until the directory can
  // be opened.
  rootFd();
}

StaticMount::~StaticMount() {
  int fd = rootFd_.load();
  if (fd >= 0) ::close(fd);
}

int StaticMount::rootFd() const {
  int fd = rootFd_.load(std::memory_order_acquire);
  if (fd >= 0) return fd;
  int opened = ::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (opened < 0) return -1;
  int expected = -1;
  // Two first callers may both open the root. The loser closes its own descriptor and returns the
  // winner's, which the failed exchange left in expected.
  if (rootFd_.compare_exchange_strong(expected, opened, std::memory_order_acq_rel)) return opened;
  ::close(opened);
  return expected;
}

std::optional<StaticFile> StaticMount::Open(std::string_view rest, bool withContent) const {
  auto rel = CleanStaticPath(rest);
  if (!rel) return std::nullopt;
  int root = rootFd();
  if (root < 0) return std::nullopt;

  std::string name = *rel;
  FileCache& cache = caches_->files;
  if (withContent) {
    // A kept file is found by one stat of its name: only a file once opened
    // safely beneath the root was ever kept, and the name leads to that very
    // file (device, inode, size and times alike) or the safe way is taken.
    struct stat st {};
    if (::fstatat(root, name.empty() ? "." : name.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode)) {
      if (auto kept = cache.Kept(st)) {
        StaticFile file;
        file.info = st;
        file.size = kept->size();
        file.contentType = ContentTypeFor(name);
        // This result has content but no descriptor, so a caller must look at content before fd,
        // as StaticReply does.
        file.content = std::move(kept);
        return file;
      }
    }
  }
  UniqueFd fd(OpenBeneath(root, name));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return std::nullopt;
  if (S_ISDIR(st.st_mode)) {
    name = name.empty() ? "index.html" : name + "/index.html";
    fd = UniqueFd(OpenBeneath(root, name));
    if (!fd || ::fstat(fd.Get(), &st) != 0) return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) return std::nullopt;

  StaticFile file;
  file.info = st;
  file.size = static_cast<std::uint64_t>(st.st_size);
  file.contentType = ContentTypeFor(name);
  if (withContent && file.size <= cache.LargestFile()) {
    file.content = cache.Content(fd.Get(), st);
    if (!file.content) return std::nullopt;
    // The file may have shrunk between fstat and the read; the size must match the bytes actually
    // held.
    file.size = file.content->size();
  }
  file.fd = std::move(fd);
  return file;
}

// entries and order hold the same keys, each once, and bytes is the sum of the data sizes; the
// three change together under mu. Evicted data stays alive for replies that still share it.
struct FileCache::Impl {
  struct Key {
    dev_t dev;
    ino_t ino;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept {
      return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(k.ino) * 31 + static_cast<std::uint64_t>(k.dev));
    }
  };
  struct Entry {
    off_t size;
    timespec mtime;
    // An edit that sets mtime back still moves ctime, so it is noticed.
    timespec ctime;
    std::shared_ptr<const std::string> data;
  };

  std::size_t capacity;
  std::mutex mu;
  std::unordered_map<Key, Entry, KeyHash> entries;
  std::deque<Key> order;  // oldest first; evicted in that order
  std::size_t bytes = 0;
};

namespace {

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// A timestamp in the future gives a negative age, so such a file is read but not kept.
bool settled(const struct stat& st, std::chrono::seconds settle) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  auto newest = st.st_mtim.tv_sec > st.st_ctim.tv_sec ? st.st_mtim.tv_sec : st.st_ctim.tv_sec;
  // Whole seconds: "2 s" means at least one full second has passed.
  return now.tv_sec - newest >= settle.count();
}

}  // namespace

FileCache::FileCache(std::size_t capacity, std::size_t largestFile, std::chrono::seconds settle)
    : impl_(std::make_unique<Impl>()), largestFile_(largestFile), settle_(settle) {
  impl_->capacity = capacity;
}

FileCache::~FileCache() = default;
FileCache::FileCache(FileCache&&) noexcept = default;
FileCache& FileCache::operator=(FileCache&&) noexcept = default;

std::shared_ptr<const std::string> FileCache::Kept(const struct stat& st) {
  Impl& c = *impl_;
  std::lock_guard lock(c.mu);
  auto it = c.entries.find(Impl::Key{st.st_dev, st.st_ino});
  if (it != c.entries.end() && it->second.size == st.st_size && sameTime(it->second.mtime, st.st_mtim) &&
      sameTime(it->second.ctime, st.st_ctim))
    return it->second.data;
  return nullptr;
}

std::shared_ptr<const std::string> FileCache::Content(int fd, const struct stat& st) {
  Impl& c = *impl_;
  Impl::Key key{st.st_dev, st.st_ino};
  // Kept locks mu itself, so this must come before the lock below. The read runs unlocked: two
  // threads may read the same file at once, and the later one replaces the entry.
  if (auto kept = Kept(st)) return kept;

  std::string content(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < content.size()) {
    ssize_t n = ::pread(fd, content.data() + got, content.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return nullptr;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bool whole = got == content.size();
  content.resize(got);
  auto data = std::make_shared<const std::string>(std::move(content));
  // A short read means the file shrank after st was taken; the bytes are returned but must not be
  // stored under that status.
  if (!whole || data->size() > largestFile_ || !settled(st, settle_)) return data;

  std::lock_guard lock(c.mu);
  auto [it, inserted] = c.entries.try_emplace(key);
  if (!inserted) c.bytes -= it->second.data->size();
  it->second = Impl::Entry{st.st_size, st.st_mtim, st.st_ctim, data};
  c.bytes += data->size();
  if (inserted) c.order.push_back(key);
  // With capacity 10 and sizes 4, 4 and 5, the sum 13 drops the oldest and stops at 9. An entry
  // larger than the whole capacity evicts itself too, yet data is still returned.
  while (c.bytes > c.capacity && !c.order.empty()) {
    Impl::Key old = c.order.front();
    c.order.pop_front();
    auto victim = c.entries.find(old);
    if (victim == c.entries.end()) continue;
    c.bytes -= victim->second.data->size();
    c.entries.erase(victim);
  }
  return data;
}

GzipCache::Key GzipCache::keyOf(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

std::shared_ptr<const std::string> GzipCache::Find(const struct stat& st) const {
  std::lock_guard lock(mu_);
  auto it = kept_.find(keyOf(st));
  return it == kept_.end() ? nullptr : it->second;
}

void GzipCache::Keep(const struct stat& st, std::shared_ptr<const std::string> packed) {
  std::lock_guard lock(mu_);
  // The capacity counts copies, not bytes. A full cache is emptied at once, and copies return as
  // files are asked for again.
  if (kept_.size() >= capacity_) kept_.clear();
  kept_.emplace(keyOf(st), std::move(packed));
}

}  // namespace apiserver::http
