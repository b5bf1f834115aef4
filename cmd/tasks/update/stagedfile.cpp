/*
 * Carries one download from an empty temporary file to its final name. Create opens the file,
 * Append writes and hashes the pieces, Check compares the totals with the entry, Prepare sets the
 * mode and flushes, and Place renames. The calls must come in that order, because Check finishes
 * the hash and Place gives up the descriptor. The object owns the descriptor and the temporary
 * name: as long as path_ is set, the destructor deletes that file.
 */
#include "tasks/update/stagedfile.h"

#include "base/support/text.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

namespace apiserver::update {

namespace {

using errors::Fail;

std::string errnoText() { return support::ErrnoText(errno); }

}  // namespace

errors::Result<StagedFile> StagedFile::Create(const std::string& dir, const ManifestFile& entry) {
  if (sodium_init() < 0) return Fail("cannot check downloads: libsodium did not start");
  StagedFile f;
  f.dir_ = dir;
  f.target_ = dir + "/" + entry.name;
  f.entry_ = entry;
  crypto_hash_sha256_init(&f.hash_);
  // Only a name that is already taken leads to another try; other errors return at once. Eight
  // random bytes make 16 hex digits, and the array has one more place for the closing zero.
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::array<unsigned char, 8> random{};
    randombytes_buf(random.data(), random.size());
    std::array<char, 2 * random.size() + 1> hex{};
    sodium_bin2hex(hex.data(), hex.size(), random.data(), random.size());
    std::string path = dir + "/." + entry.name + "." + hex.data() + ".tmp";
    // 0666: the kernel takes the umask off, which a new file keeps.
    f.fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (f.fd_ >= 0) {
      // path_ is set only after the open succeeded, so a failed attempt never makes the destructor
      // unlink a file that belongs to someone else.
      f.path_ = std::move(path);
      return f;
    }
    if (errno != EEXIST) return Fail("open " + path + ": " + errnoText());
  }
  return Fail("open " + dir + ": no unique temporary name");
}

// The source must end with fd_ at -1 and an empty path_; otherwise its destructor would close the
// descriptor and delete the file that the new object now owns.
StagedFile::StagedFile(StagedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::exchange(other.path_, {})),
      dir_(std::move(other.dir_)),
      target_(std::move(other.target_)),
      entry_(std::move(other.entry_)),
      written_(other.written_),
      hash_(other.hash_),
      error_(std::move(other.error_)) {}

StagedFile::~StagedFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!path_.empty()) ::unlink(path_.c_str());
}

bool StagedFile::Append(std::string_view piece) {
  // An error sticks: after it no further piece is taken, and Check fails with the same text.
  if (!error_.empty()) return false;
  // Checked before writing, so a server that sends more never gets a byte past the entry onto the disk.
  if (piece.size() > entry_.size - written_) {
    error_ = fmt::format("{} is larger than its {} bytes in the manifest", entry_.name, entry_.size);
    return false;
  }
  // The hash takes the whole piece before the loop, which shortens piece as write accepts parts of
  // it.
  crypto_hash_sha256_update(&hash_, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
  while (!piece.empty()) {
    ssize_t n = ::write(fd_, piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of 0 bytes sets no errno, so one is given here to keep the message from showing an
      // older error.
      if (n == 0) errno = EIO;
      error_ = "write " + path_ + ": " + errnoText();
      return false;
    }
    piece.remove_prefix(static_cast<std::size_t>(n));
    written_ += static_cast<std::uint64_t>(n);
  }
  return true;
}

errors::Status StagedFile::Check() {
  if (!error_.empty()) return Fail(error_);
  if (written_ != entry_.size)
    return Fail(fmt::format("{} has {} bytes, not the {} of the manifest", entry_.name, written_, entry_.size));
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  // This ends the hash state, so Check is meant to run once, after the last Append.
  crypto_hash_sha256_final(&hash_, digest.data());
  std::array<char, 2 * digest.size() + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
  if (entry_.sha256 != hex.data())
    return Fail(fmt::format("{} does not match its SHA-256 in the manifest", entry_.name));
  return {};
}

errors::Status StagedFile::Prepare() {
  struct stat old {};
  // Only an existing regular file passes on its mode: 0100755 masked with 07777 gives 0755. The
  // mode is set before fsync so that it is flushed with the data.
  if (::stat(target_.c_str(), &old) == 0 && S_ISREG(old.st_mode) && ::fchmod(fd_, old.st_mode & 07777) != 0)
    return Fail("chmod " + path_ + ": " + errnoText());
  if (::fsync(fd_) != 0) return Fail("sync " + path_ + ": " + errnoText());
  return {};
}

errors::Status StagedFile::Place() {
  if (::rename(path_.c_str(), target_.c_str()) != 0)
    return Fail("rename " + path_ + " " + target_ + ": " + errnoText());
  // The temporary name is gone after the rename, so the destructor has nothing left to unlink. If
  // the rename fails, path_ stays set and the file is removed.
  path_.clear();
  // fd_ is given up before close, so the destructor does not close the same number again, whatever
  // close returns.
  int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return Fail("close " + target_ + ": " + errnoText());
  // The new name on disk too.
  if (int d = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
    (void)::fsync(d);
    ::close(d);
  }
  return {};
}

}  // namespace apiserver::update
