/*
 * Exchanges whole files with another process that may touch the same paths at any moment. Both
 * directions lean on a rename within one folder: a write fills a sibling file and renames it into
 * place, a take renames the target to a sibling before opening it. The sibling names are fixed, so
 * two callers must not work on the same path at once.
 */
#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <system_error>

namespace coresim {
namespace {

std::filesystem::path beside(const std::filesystem::path& path, std::string_view suffix) {
  std::filesystem::path other = path;
  other += suffix;
  return other;
}

// Reads errno, so it must run before any cleanup call that could overwrite it.
std::string failure(std::string_view what, const std::filesystem::path& path) {
  return std::string(what) + " " + path.string() + ": " + std::generic_category().message(errno);
}

}  // namespace

std::expected<void, std::string> WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes) {
  const std::filesystem::path temp = beside(path, ".tmp");
  std::FILE* file = std::fopen(temp.c_str(), "wb");
  if (!file) return std::unexpected(failure("cannot create", temp));
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose comes first so that the stream is closed even after a short write; it also flushes, so
  // a full disk may show up only here.
  if (std::fclose(file) != 0 || !written) {
    std::string error = failure("cannot write", temp);
    std::remove(temp.c_str());
    return std::unexpected(std::move(error));
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    std::string error = failure("cannot rename onto", path);
    std::remove(temp.c_str());
    return std::unexpected(std::move(error));
  }
  return {};
}

std::expected<std::optional<std::string>, std::string> TakeFile(const std::filesystem::path& path) {
  // The backend writes plain files only; anything else (a device, a link to
  // one) could block the read or is not ours to move.
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(failure("cannot look at", path));
  }
  if (!S_ISREG(info.st_mode)) return std::unexpected(path.string() + " is not a plain file");

  const std::filesystem::path taken = beside(path, ".taken");
  if (std::rename(path.c_str(), taken.c_str()) != 0) {
    // The file can vanish between lstat and rename, which counts as nothing to take.
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(failure("cannot take", path));
  }
  std::string content;
  // The path may have been replaced since lstat, so the flags refuse a link and keep a pipe from
  // blocking the open.
  const int fd = open(taken.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  bool whole = fd >= 0;
  for (std::array<char, 4096> buf{}; whole;) {
    const ssize_t n = read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Zero is the end of the file; a negative count discards what was read so far.
      whole = n == 0;
      break;
    }
    content.append(buf.data(), static_cast<std::size_t>(n));
  }
  std::string error = whole ? "" : failure("cannot read", taken);
  if (fd >= 0) close(fd);
  std::remove(taken.c_str());
  if (!whole) return std::unexpected(std::move(error));
  return content;
}

}  // namespace coresim
