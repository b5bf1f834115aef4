/*
 * Keeps measurements waiting on disk, each as a numbered JSON record with an optional PNG photo
 * beside it. Put writes an entry, Names lists the entries by number, Read loads one, and Remove or
 * SetAside takes it out of the list. The record file is what makes an entry exist: it is written
 * after the photo and removed before it, so a stop in between leaves a lone photo that the
 * constructor clears. A table in the database notes which entries have been stored, written in the
 * caller's transaction.
 */
#include "domain/measurement/spool.h"

#include "base/logging/log.h"
#include "base/record/json.h"
#include "base/support/file.h"
#include "base/support/text.h"
#include "store/db/store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <optional>
#include <set>

namespace apiserver::measurement {

namespace {

constexpr std::string_view kRecord = ".json";
constexpr std::string_view kPhoto = ".png";
constexpr std::string_view kStoredTable = "`waiting_parcels_stored`";

// Takes the error number as an argument because errno may change in any call made between the
// failure and the message.
errors::Error systemError(std::string_view what, const std::string& path, int err) {
  return errors::Error{std::string(what) + " " + path + ": " + support::ErrnoText(err)};
}

// Closes its descriptor when it goes.
struct Fd {
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int fd;
};

// The entry number of a file name "<digits><suffix>"; none for any other name.
std::optional<std::uint64_t> numberOf(std::string_view name, std::string_view suffix) {
  if (!name.ends_with(suffix) || name.size() == suffix.size()) return std::nullopt;
  std::string_view digits = name.substr(0, name.size() - suffix.size());
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // The whole stem must be digits. That keeps 12.bad.png, a photo put aside by SetAside, from
  // counting as photo 12.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

// A folder that cannot be opened gives an empty list, just like an empty one. The names come in no
// particular order.
std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  DIR* d = ::opendir(folder.c_str());
  if (d == nullptr) return names;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(d);
  return names;
}

// Writes content under name in the open folder dir: under a passing name,
// synced, then renamed. Nothing is left behind on failure.
errors::Status writeWhole(int dir, const std::string& folder, const std::string& name, std::string_view content) {
  const std::string passing = "." + name + ".part";
  const std::string path = folder + "/" + name;
  // O_TRUNC clears what an earlier attempt left under the passing name, O_NOFOLLOW refuses a
  // symbolic link there, and 0600 keeps the file to its owner.
  Fd file(::openat(dir, passing.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.fd < 0) return std::unexpected(systemError("open", path, errno));
  // The error number is passed in, so it is read before unlinkat can overwrite errno.
  auto failed = [&](std::string_view what, int err) {
    ::unlinkat(dir, passing.c_str(), 0);
    return std::unexpected(systemError(what, path, err));
  };
  for (std::size_t done = 0; done < content.size();) {
    ssize_t w = ::write(file.fd, content.data() + done, content.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return failed("write", errno);
    }
    // write may take fewer bytes than offered; the loop goes on from there.
    done += static_cast<std::size_t>(w);
  }
  // Must come before the rename, or after a power loss the final name could stand for a file whose
  // content never reached the disk.
  if (::fsync(file.fd) != 0) return failed("sync", errno);
  if (::renameat(dir, passing.c_str(), dir, name.c_str()) != 0) return failed("rename", errno);
  return {};
}

std::string entryName(std::uint64_t n) {
  std::array<char, 24> buf{};
  // The largest 64-bit number has 20 digits, so all names have equal length and sort as text in
  // number order: 7 becomes 00000000000000000007.
  std::snprintf(buf.data(), buf.size(), "%020llu", static_cast<unsigned long long>(n));
  return buf.data();
}

}  // namespace

// Takes up what an earlier run left behind. The record numbers are collected first, in a pass of
// their own, because a photo may be listed before its record. With records 3 and 7 on disk, two
// entries wait and the next Put takes 8.
Spool::Spool(std::string_view folder) : folder_(support::CleanPath(folder)) {
  ::mkdir(folder_.c_str(), 0700);
  std::set<std::uint64_t> records;
  std::vector<std::string> names = namesIn(folder_);
  for (const std::string& name : names)
    if (auto n = numberOf(name, kRecord)) records.insert(*n);
  for (const std::string& name : names) {
    auto photo = numberOf(name, kPhoto);
    // A passing name, or a photo whose record never came: a Put the stop cut short.
    bool unfinished = (name.starts_with('.') && name.ends_with(".part")) || (photo && !records.contains(*photo));
    if (!unfinished) continue;
    if (::unlink((folder_ + "/" + name).c_str()) == 0)
      logging::Warning("Removed an unfinished waiting parcel:", folder_ + "/" + name);
  }
  if (!records.empty()) lastNumber_ = *records.rbegin();
  waiting_ = records.size();
}

// Returns the entry's name once files and folder are synced; on an error the files written so far
// are unlinked. The photo is read first, so an unreadable one uses up no number, while a later
// failure leaves a gap in the numbering.
errors::Result<std::string> Spool::Put(const Measurement& m, const std::string& photoPath) {
  std::string photo;
  if (!photoPath.empty()) {
    auto read = support::ReadFile(photoPath);
    if (!read) return std::unexpected(read.error());
    photo = std::move(*read);
  }
  std::string name;
  {
    // Guards the number alone. Entries have distinct names, so their files can be written at the
    // same time.
    std::lock_guard lock(putMutex_);
    name = entryName(++lastNumber_);
  }
  Fd dir(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0) return std::unexpected(systemError("open", folder_, errno));
  const std::string photoName = name + std::string(kPhoto);
  if (!photoPath.empty()) {
    if (auto written = writeWhole(dir.fd, folder_, photoName, photo); !written) return std::unexpected(written.error());
  }
  Measurement kept = m;
  // The stored record carries no photo path; Read finds the photo by the entry's name.
  kept.Photo.clear();
  if (auto written = writeWhole(dir.fd, folder_, name + std::string(kRecord), record::ToJson(kept)); !written) {
    ::unlinkat(dir.fd, photoName.c_str(), 0);
    return std::unexpected(written.error());
  }
  // The new names are on disk only once the folder is.
  if (::fsync(dir.fd) != 0) {
    // Saved now because the unlinkat calls below may change errno.
    int err = errno;
    ::unlinkat(dir.fd, (name + std::string(kRecord)).c_str(), 0);
    ::unlinkat(dir.fd, photoName.c_str(), 0);
    return std::unexpected(systemError("sync", folder_, err));
  }
  ++waiting_;
  return name;
}

std::vector<std::string> Spool::Names() const {
  std::vector<std::uint64_t> numbers;
  for (const std::string& name : namesIn(folder_))
    if (auto n = numberOf(name, kRecord)) numbers.push_back(*n);
  // Lowest number first, the order in which the Put calls took their numbers.
  std::ranges::sort(numbers);
  std::vector<std::string> out;
  out.reserve(numbers.size());
  for (auto n : numbers) out.push_back(entryName(n));
  return out;
}

errors::Result<Spool::Entry> Spool::Read(const std::string& name) const {
  const std::string base = folder_ + "/" + name;
  auto text = support::ReadFile(base + std::string(kRecord));
  if (!text) return std::unexpected(text.error());
  Entry e{.name = name};
  if (auto decoded = record::FromJson(*text, e.m); !decoded) return std::unexpected(decoded.error());
  struct stat st {};
  // lstat does not follow a symbolic link, so only a regular file is taken as the photo. An entry
  // without one is still valid.
  if (::lstat((base + std::string(kPhoto)).c_str(), &st) == 0 && S_ISREG(st.st_mode))
    e.photo = base + std::string(kPhoto);
  return e;
}

void Spool::Remove(const std::string& name) {
  const std::string base = folder_ + "/" + name;
  // Counted down only when the record was really there, so removing the same entry twice does not
  // lower the count twice.
  if (::unlink((base + std::string(kRecord)).c_str()) == 0) --waiting_;
  ::unlink((base + std::string(kPhoto)).c_str());
  Fd dir(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Makes the removal itself last; without it a record could come back after a power loss.
  if (dir.fd >= 0) ::fsync(dir.fd);
}

// Keeps the files but takes the entry out of circulation: Names looks for the .json ending, which
// the renamed record no longer has. The constructor leaves the renamed photo alone, as its stem is
// not a number.
void Spool::SetAside(const std::string& name) {
  const std::string base = folder_ + "/" + name;
  if (::rename((base + std::string(kRecord)).c_str(), (base + ".bad").c_str()) == 0) --waiting_;
  ::rename((base + std::string(kPhoto)).c_str(), (base + ".bad.png").c_str());
}

// Puts the folder beside the database: data.db gives data.db-waiting.
std::string SpoolFolder(std::string_view dbFile) { return std::string(dbFile) + "-waiting"; }

// Runs on the transaction's own connection, so the mark is committed or rolled back together with
// the caller's other changes there.
errors::Status MarkSpoolEntryStored(db::Transaction& tx, const std::string& name) {
  static const std::string sql = "INSERT OR REPLACE INTO " + std::string(kStoredTable) + " (`name`) VALUES (?)";
  std::string value = name;
  std::array<db::Slot, 1> binds{db::Slot{.name = "name", .target = &value}};
  auto done = db::Execute(tx.Connection(), sql, binds);
  if (!done) return std::unexpected(done.error());
  return {};
}

// False means no mark was found or the query failed; the two are not told apart.
bool SpoolEntryStored(db::Pool& pool, const std::string& name) {
  static const std::string sql = "SELECT count(*) FROM " + std::string(kStoredTable) + " WHERE `name` = ?";
  std::string value = name;
  std::array<db::Slot, 1> binds{db::Slot{.name = "name", .target = &value}};
  std::int64_t n = 0;
  db::Slot col{.name = "count", .kind = record::Kind::Int64, .target = &n};
  auto read = db::Rows(pool, sql, binds, [&]() -> std::span<const db::Slot> { return std::span(&col, 1); });
  return read && n > 0;
}

// Numbering resumes from the highest record left in the folder, so after a restart a name can be
// given out again. A mark that outlived its entry would make the new one look stored already.
void ForgetSpoolEntry(db::Pool& pool, const std::string& name) {
  static const std::string sql = "DELETE FROM " + std::string(kStoredTable) + " WHERE `name` = ?";
  std::string value = name;
  std::array<db::Slot, 1> binds{db::Slot{.name = "name", .target = &value}};
  auto lease = pool.Acquire();
  (void)db::Execute(*lease, sql, binds);
}

}  // namespace apiserver::measurement
