#include "domain/photo/photo.h"

#include "base/errors/check.h"
#include "base/logging/log.h"
#include "base/support/file.h"
#include "base/support/text.h"
#include "domain/photo/thumbnail.h"
#include "domain/photo/wholepng.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cerrno>
#include <charconv>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace apiserver::photo {

namespace {

const errors::Error kNotInTemp{"photo is not a file in the temporary photo folder"};

// The name a photo has while it is being filed; one of these can only be left
// by an interrupted save, and the start-up sweep removes it.
constexpr std::string_view kPassingPrefix = ".saving-";

// Closes its descriptor when it goes.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

std::string_view dirOf(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash + 1);
}

std::string_view baseOf(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The entry's name must be a plain name: not empty, not "." or "..".
bool isDirectlyIn(std::string_view path, const std::string& folder) {
  std::string_view name = baseOf(path);
  if (name.empty() || name == "." || name == "..") return false;
  return support::CleanPath(dirOf(path)) == folder;
}

std::string newIdentifier() {
  // The generator is not safe to share; each thread seeds its own.
  thread_local boost::uuids::random_generator generate;
  return boost::uuids::to_string(generate());
}

int openFolder(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }
// The temporary folder inside the photo folder, never through a link.
int openTemp(int photos) { return ::openat(photos, "temp", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }

bool isRegularIn(int dir, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// Removes a regular file of dir; folders and anything else stay.
bool removeRegularIn(int dir, const std::string& name) {
  return isRegularIn(dir, name) && ::unlinkat(dir, name.c_str(), 0) == 0;
}

errors::Error systemError(std::string_view what, const std::string& path, int err) {
  return errors::Error{std::string(what) + " " + path + ": " + support::ErrnoText(err)};
}

// Copies from into a new file to, both already open; an errno value, 0 when whole.
int copyWhole(int from, int to) {
  char buf[65536];
  while (true) {
    ssize_t n = ::read(from, buf, sizeof buf);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(to, buf + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      done += w;
    }
  }
}

// Puts the temporary photo under the passing name in the photo folder and
// opens it there: a second link to the same file where the two folders share a
// file system (nothing is written twice), else a copy. The open file, or the
// error with nothing left under the passing name.
errors::Result<int> placeForFiling(int temp, const std::string& source, int photos, const std::string& passing,
                                   const std::string& passingPath) {
  if (::linkat(temp, source.c_str(), photos, passing.c_str(), 0) == 0) {
    // Not blocking, should the name have been swapped for a FIFO meanwhile.
    int fd = ::openat(photos, passing.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    int err = fd < 0 ? errno : ::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
    if (err == 0) return fd;
    if (fd >= 0) ::close(fd);
    ::unlinkat(photos, passing.c_str(), 0);
    return std::unexpected(systemError("open", passingPath, err));
  }
  if (errno != EXDEV && errno != EPERM && errno != EMLINK && errno != EOPNOTSUPP)
    return std::unexpected(systemError("link", passingPath, errno));

  Fd in(::openat(temp, source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!in) return std::unexpected(systemError("open", source, errno));
  struct stat st {};
  if (::fstat(in.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(kNotInTemp);
  int out = ::openat(photos, passing.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) return std::unexpected(systemError("open", passingPath, errno));
  if (int err = copyWhole(in.Get(), out); err != 0) {
    ::close(out);
    ::unlinkat(photos, passing.c_str(), 0);
    return std::unexpected(systemError("write", passingPath, err));
  }
  return out;
}

// The id a file name of the photo folder stands for: exactly the decimal id, as
// the station writes it, followed by ".png".
std::optional<std::uint64_t> idOfPhotoName(std::string_view name) {
  if (!name.ends_with(".png")) return std::nullopt;
  std::string_view digits = name.substr(0, name.size() - 4);
  if (digits.empty() || digits.front() == '0') return std::nullopt;
  std::uint64_t id = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return id;
}

bool isPhotoName(std::string_view name) {
  if (!name.ends_with(".png") || name.size() == 4) return false;
  for (char c : name.substr(0, name.size() - 4))
    if (c < '0' || c > '9') return false;
  return true;
}

// The names of the entries of an open folder.
std::vector<std::string> namesIn(int dir) {
  std::vector<std::string> names;
  int copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return names;
  DIR* d = ::fdopendir(copy);
  if (d == nullptr) {
    ::close(copy);
    return names;
  }
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(d);
  return names;
}

}  // namespace

std::string JoinPath(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (std::string_view p : parts) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += p;
  }
  return joined.empty() ? std::string() : support::CleanPath(joined);
}

std::string TempFolder(std::string_view folder) { return JoinPath({folder, "temp"}); }

bool IsInTempFolder(std::string_view folder, std::string_view path) { return isDirectlyIn(path, TempFolder(folder)); }

bool IsTempPhoto(std::string_view folder, const std::string& path) {
  if (!IsInTempFolder(folder, path)) return false;
  Fd photos(openFolder(support::CleanPath(folder)));
  if (!photos) return false;
  Fd temp(openTemp(photos.Get()));
  return temp && isRegularIn(temp.Get(), std::string(baseOf(path)));
}

errors::Result<std::string> CopyPhotoToStaticPath(const std::string& corePhoto, std::string_view folder,
                                                  const PhotoWait& wait) {
  errors::Result<std::string> content;
  for (int attempt = 1;; ++attempt) {
    content = support::ReadFile(corePhoto);
    if (content) {
      if (auto whole = CheckWholePng(*content); !whole) content = std::unexpected(whole.error());
    }
    if (content || attempt >= wait.attempts) break;
    std::this_thread::sleep_for(wait.pause);
  }
  if (!content) return std::unexpected(content.error());
  std::string path = JoinPath({folder, "temp", newIdentifier() + ".png"});
  auto written = support::WriteFile(path, *content, 0777);
  errors::CheckError(written, errors::kUnableToCreateFile);
  // A full disk cuts the copy short: what is left must never pass for the photo.
  if (!written) ::unlink(path.c_str());
  return path;
}

errors::Result<std::string> CopyToTempFolder(const std::string& source, std::string_view folder) {
  auto content = support::ReadFile(source);
  if (!content) return std::unexpected(content.error());
  std::string path = JoinPath({folder, "temp", newIdentifier() + ".png"});
  if (auto written = support::WriteFile(path, *content, 0777); !written) {
    ::unlink(path.c_str());
    return std::unexpected(written.error());
  }
  return path;
}

std::string StoredPhotoPath(std::string_view folder, std::uint64_t recordId) {
  return JoinPath({folder, std::to_string(recordId) + ".png"});
}

errors::Result<std::string> RenamePhotoInStaticPath(std::string_view staticPath, std::uint64_t recordId,
                                                    const std::string& tempfilepath) {
  const std::string folder = support::CleanPath(staticPath);
  const std::string name = std::to_string(recordId) + ".png";
  const std::string passing = std::string(kPassingPrefix) + name;
  const std::string path = StoredPhotoPath(folder, recordId);
  const std::string passingPath = JoinPath({folder, passing});
  auto failed = [](errors::Error e) {
    errors::CheckError(&e, errors::kUnableToCreateFile);
    return std::unexpected(std::move(e));
  };
  if (!IsInTempFolder(staticPath, tempfilepath)) return failed(kNotInTemp);

  Fd photos(openFolder(folder));
  if (!photos) return failed(systemError("open", folder, errno));
  Fd temp(openTemp(photos.Get()));
  if (!temp) return failed(systemError("open", TempFolder(staticPath), errno));
  std::string source(baseOf(tempfilepath));
  if (!isRegularIn(temp.Get(), source)) return failed(kNotInTemp);

  // A passing name left by an interrupted save is no one's.
  removeRegularIn(photos.Get(), passing);
  auto placed = placeForFiling(temp.Get(), source, photos.Get(), passing, passingPath);
  if (!placed) return failed(placed.error());
  {
    Fd file(*placed);
    if (::fsync(file.Get()) != 0) {
      int err = errno;
      ::unlinkat(photos.Get(), passing.c_str(), 0);
      return failed(systemError("sync", passingPath, err));
    }
  }
  if (::renameat(photos.Get(), passing.c_str(), photos.Get(), name.c_str()) != 0) {
    int err = errno;
    ::unlinkat(photos.Get(), passing.c_str(), 0);
    return failed(systemError("rename " + passingPath, path, err));
  }
  // The new name is durable only once the folder is.
  if (::fsync(photos.Get()) != 0) {
    int err = errno;
    ::unlinkat(photos.Get(), name.c_str(), 0);
    return failed(systemError("sync", folder, err));
  }
  // The list shows the photo small; without its thumbnail it falls back to the photo.
  if (auto thumb = MakeThumbnail(path, ThumbnailPath(path)); !thumb)
    logging::Warning("Unable to make thumbnail", ":", thumb.error().text);
  return path;
}

void RemovePhoto(std::string_view folder, std::uint64_t recordId) {
  Fd photos(openFolder(support::CleanPath(folder)));
  if (!photos) return;
  removeRegularIn(photos.Get(), std::to_string(recordId) + ".png");
  removeRegularIn(photos.Get(), std::to_string(recordId) + ".thumb.png");
}

void RemoveTempPhoto(std::string_view folder, const std::string& path) {
  if (!IsInTempFolder(folder, path)) return;
  Fd photos(openFolder(support::CleanPath(folder)));
  if (!photos) return;
  Fd temp(openTemp(photos.Get()));
  if (temp) removeRegularIn(temp.Get(), std::string(baseOf(path)));
}

void SweepLeftovers(std::string_view staticPath, const std::function<bool(std::uint64_t)>& isStored) {
  const std::string folder = support::CleanPath(staticPath);
  Fd photos(openFolder(folder));
  if (!photos) return;
  for (const std::string& name : namesIn(photos.Get())) {
    // A thumbnail goes with its photo's record; a half-written one is no one's.
    bool passing = name.starts_with(kPassingPrefix) || name.ends_with(".thumb.png.part");
    std::string photoName = name;
    if (name.ends_with(".thumb.png")) photoName = name.substr(0, name.size() - 10) + ".png";
    if (!passing && !isPhotoName(photoName)) continue;
    if (!passing) {
      auto id = idOfPhotoName(photoName);
      if (id && isStored(*id)) continue;
    }
    if (removeRegularIn(photos.Get(), name))
      logging::Warning("Removed photo without a record:", JoinPath({folder, name}));
  }
  Fd temp(openTemp(photos.Get()));
  if (!temp) return;
  for (const std::string& name : namesIn(temp.Get()))
    if (removeRegularIn(temp.Get(), name))
      logging::Warning("Removed leftover temporary photo:", JoinPath({TempFolder(staticPath), name}));
}

}  // namespace apiserver::photo
