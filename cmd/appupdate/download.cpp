/*
 * Fetches a file and lets it replace the old one only after its signature has been checked.
 * downloadUpdate drives it all: it parses the key, fetches the signature into memory and the body
 * into a TempFile, verifies what was written, then renames it over the target. Until that rename
 * each early return leaves the target alone, and TempFile's destructor removes the partial file.
 */
#include "appupdate/download.h"

#include "httpclient/client.h"
#include "models/support/text.h"
#include "settings/settings.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace appupdate {

namespace {

using errorsCheck::Fail;

// Whether libsodium is ready; it is set up once, and a second call only says so.
bool sodiumReady() {
  // sodium_init gives 0 the first time, 1 when already set up and -1 on failure, so both 0 and 1
  // count as ready. A static local is initialised once even when threads race to it.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

using PublicKey = std::array<unsigned char, crypto_sign_PUBLICKEYBYTES>;

errorsCheck::Result<PublicKey> parseKey(std::string_view hex) {
  if (hex.empty()) return Fail("update public key is not set");
  PublicKey key{};
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, sodium_hex2bin may succeed on a prefix: ten digits followed by "g" give
  // length 5 and end at the "g". Only the checks of length and end together prove that all 64
  // characters were digits.
  if (hex.size() != 2 * key.size() ||
      sodium_hex2bin(key.data(), key.size(), hex.data(), hex.size(), nullptr, &length, &end) != 0 ||
      length != key.size() || end != hex.data() + hex.size())
    return Fail("update public key is not 64 hex digits");
  return key;
}

// Receives the body; false stops the transfer.
using Sink = httpclient::BodySink;

// One GET; only a reply with status 200 counts.
errorsCheck::Status fetch(const std::string& url, const Sink& sink, const DownloadOptions& options) {
  httpclient::Limits limits{.connect = options.connectTimeout, .stall = options.stallTimeout};
  auto reply = httpclient::Send({.method = "GET", .url = url}, limits, sink);
  if (!reply) return Fail("Get \"" + url + "\": " + reply.error().text);
  // The status is looked at after the transfer, so a sink may already have taken some of the body
  // when this fails; a caller must then discard it.
  if (reply->status != 200) return Fail("Get \"" + url + "\": status " + std::to_string(reply->status));
  return {};
}

// A temporary file beside the target, removed unless it was placed.
class TempFile {
 public:
  // After Keep both members are reset, so nothing is closed or removed here.
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  errorsCheck::Status Create(const std::string& dir, std::string_view filename) {
    // Eight random bytes make 16 hex digits in the name. O_EXCL refuses a name already in use, and
    // only that case is tried again; any other error would just repeat.
    for (int attempt = 0; attempt < 16; ++attempt) {
      std::array<unsigned char, 8> random{};
      randombytes_buf(random.data(), random.size());
      std::array<char, 2 * random.size() + 1> hex{};
      sodium_bin2hex(hex.data(), hex.size(), random.data(), random.size());
      std::string path = dir + "/." + std::string(filename) + "." + hex.data() + ".tmp";
      // 0666: the kernel takes the umask off, which a new file keeps.
      fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd_ >= 0) {
        // Set only once the file is ours, so the destructor cannot unlink a file that another
        // download created.
        path_ = std::move(path);
        return {};
      }
      if (errno != EEXIST) return Fail("open " + path + ": " + support::ErrnoText(errno));
    }
    return Fail("open " + dir + ": no unique temporary name");
  }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // Closes the file and keeps it: it has been renamed into place.
  errorsCheck::Status Keep() {
    // Both members are cleared before the close, so even when it fails the destructor neither
    // closes the descriptor again nor unlinks the old name.
    int fd = fd_;
    fd_ = -1;
    path_.clear();
    if (::close(fd) != 0) return Fail("close: " + support::ErrnoText(errno));
    return {};
  }

 private:
  int fd_ = -1;
  std::string path_;
};

// A write may take only part of the data, so the loop goes on with the rest. A return of 0 sets no
// errno and is given as EIO. On success err stays untouched; downloadUpdate relies on that to tell
// a disk error from a failed transfer.
bool writeAll(int fd, const char* data, std::size_t size, int& err) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Whether the whole file, as written to disk, carries the maker's signature.
errorsCheck::Status verify(int fd, const std::string& url, std::string_view signature, const PublicKey& key) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail("stat: " + support::ErrnoText(errno));
  auto size = static_cast<std::size_t>(st.st_size);
  const auto* sig = reinterpret_cast<const unsigned char*>(signature.data());
  // mmap refuses a length of 0, so an empty file is checked as an empty message, with a real byte
  // to point at.
  if (size == 0) {
    static const unsigned char nothing = 0;
    if (crypto_sign_verify_detached(sig, &nothing, 0, key.data()) != 0)
      return Fail("signature of \"" + url + "\" does not verify");
    return {};
  }
  // The check wants the message in one piece; mapping provides that without a heap copy, and
  // ignores the file offset, which the writes left at the end.
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) return Fail("mmap: " + support::ErrnoText(errno));
  int rc = crypto_sign_verify_detached(sig, static_cast<const unsigned char*>(map), size, key.data());
  ::munmap(map, size);
  if (rc != 0) return Fail("signature of \"" + url + "\" does not verify");
  return {};
}

}  // namespace

DownloadOptions StationDownloadOptions() {
  DownloadOptions options;
  options.publicKey = settings::AppConfig.Update.UpdatePublicKey;
  return options;
}

errorsCheck::Status downloadUpdate(std::string_view filename, const std::string& url, const std::string& workDir,
                                   const DownloadOptions& options) {
  if (!sodiumReady()) return Fail("cannot check signatures: libsodium did not start");
  auto key = parseKey(options.publicKey);
  if (!key) return std::unexpected(key.error());

  // The signature first: without one there is no point in fetching the file.
  const std::string sigUrl = url + ".sig";
  std::string signature;
  auto sigFetched = fetch(
      sigUrl,
      [&signature](std::string_view piece) {
        signature.append(piece);
        // The piece is appended before the test, so an oversized reply leaves more than 64 bytes
        // in signature: that is how the code below recognises it.
        return signature.size() <= crypto_sign_BYTES;
      },
      options);
  // A transfer that this sink stopped is not reported as such: with 100 bytes received it falls
  // through to the clearer message about the length.
  if (!sigFetched && signature.size() <= crypto_sign_BYTES) return sigFetched;
  if (signature.size() != crypto_sign_BYTES)
    return Fail("signature of \"" + url + "\" is not " + std::to_string(crypto_sign_BYTES) + " bytes");

  TempFile temp;
  if (auto created = temp.Create(workDir, filename); !created) return created;
  int writeError = 0;
  auto fetched = fetch(
      url, [&](std::string_view piece) { return writeAll(temp.fd(), piece.data(), piece.size(), writeError); },
      options);
  // Tested before fetched, because a failed write also ends the transfer, and its errno names the
  // real cause.
  if (writeError != 0) return Fail("write " + temp.path() + ": " + support::ErrnoText(writeError));
  if (!fetched) return fetched;
  if (auto checked = verify(temp.fd(), url, signature, *key); !checked) return checked;

  const std::string target = workDir + "/" + std::string(filename);
  struct stat old {};
  // Done on the temporary file, so the target never appears with the wrong mode. With no regular
  // file there before, the mode from open stays.
  if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode) && ::fchmod(temp.fd(), old.st_mode & 07777) != 0)
    return Fail("chmod " + temp.path() + ": " + support::ErrnoText(errno));
  // On disk before it is named, so a power cut leaves the old file or the whole new one.
  if (::fsync(temp.fd()) != 0) return Fail("sync " + temp.path() + ": " + support::ErrnoText(errno));
  // Source and target share workDir, so the rename replaces the old file in one step.
  if (::rename(temp.path().c_str(), target.c_str()) != 0)
    return Fail("rename " + temp.path() + " " + target + ": " + support::ErrnoText(errno));
  if (auto kept = temp.Keep(); !kept) return kept;
  // Syncing the directory makes the rename itself last through a power cut. This is best effort:
  // the file is already in place, so a failure here is not reported.
  if (int dir = ::open(workDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace appupdate
