#include "algorythm/photo/photo.h"

#include "errorsCheck/check.h"
#include "logging/log.h"
#include "models/support/text.h"
#include "settings/settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cerrno>
#include <cstdio>
#include <vector>

namespace photo {

namespace {

constexpr errorsCheck::DictionaryErr kUnableToCreateFile{"Unable to create file "};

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
  return CleanPath(dirOf(path)) == folder;
}

errorsCheck::Result<std::string> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errorsCheck::Fail("open " + path + ": " + support::ErrnoText(errno));
  std::string out;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return errorsCheck::Fail("read " + path + ": " + support::ErrnoText(err));
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

errorsCheck::Status writeFile(const std::string& path, std::string_view content, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return errorsCheck::Fail("open " + path + ": " + support::ErrnoText(errno));
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return errorsCheck::Fail("write " + path + ": " + support::ErrnoText(err));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return errorsCheck::Fail("close " + path + ": " + support::ErrnoText(errno));
  return {};
}

std::string newIdentifier() {
  // The generator is not safe to share; each thread seeds its own.
  thread_local boost::uuids::random_generator generate;
  return boost::uuids::to_string(generate());
}

}  // namespace

std::mutex& FolderMutex() {
  static std::mutex m;
  return m;
}

std::string CleanPath(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);  // a relative path may climb above its start
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

std::string JoinPath(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (std::string_view p : parts) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += p;
  }
  return joined.empty() ? std::string() : CleanPath(joined);
}

std::string TempFolder() { return JoinPath({settings::AppConfig.Webserver.StaticPhotoPath, "temp"}); }

bool IsInTempFolder(std::string_view path) { return isDirectlyIn(path, TempFolder()); }

bool IsInPhotoFolders(std::string_view path) {
  return isDirectlyIn(path, TempFolder()) ||
         isDirectlyIn(path, CleanPath(settings::AppConfig.Webserver.StaticPhotoPath));
}

std::string CopyPhotoToStaticPath() {
  auto content = readFile(settings::AppConfig.Jsonfiler.PhotoPath);
  errorsCheck::CheckError(content, errorsCheck::kUnableToReadFile);
  std::string path = JoinPath({settings::AppConfig.Webserver.StaticPhotoPath, "temp", newIdentifier() + ".png"});
  auto written = writeFile(path, content ? *content : std::string_view{}, 0777);
  errorsCheck::CheckError(written, kUnableToCreateFile);
  return path;
}

errorsCheck::Result<std::string> RenamePhotoInStaticPath(std::uint64_t recordId, const std::string& tempfilepath) {
  std::string path = JoinPath({settings::AppConfig.Webserver.StaticPhotoPath, std::to_string(recordId) + ".png"});
  if (std::rename(tempfilepath.c_str(), path.c_str()) != 0) {
    errorsCheck::Error e{"rename " + tempfilepath + " " + path + ": " + support::ErrnoText(errno)};
    errorsCheck::CheckError(&e, kUnableToCreateFile);
    return std::unexpected(std::move(e));
  }
  return path;
}

}  // namespace photo
