/*
 * Names, copies and files the photos of measurements, and decides whether a path lies directly in
 * one of their folders. The path functions work on text alone and never look at the disk, so
 * symbolic links are not resolved. A photo enters the temporary folder under a random name and
 * leaves it by a rename to its record's number. The functions do not take the folder mutex
 * themselves; that is left to their callers.
 */
#include "algorythm/photo/photo.h"

#include "errorsCheck/check.h"
#include "logging/log.h"
#include "models/support/file.h"
#include "models/support/text.h"
#include "settings/settings.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cerrno>
#include <cstdio>
#include <vector>

namespace photo {

namespace {

constexpr errorsCheck::DictionaryErr kUnableToCreateFile{"Unable to create file "};

// Keeps the trailing slash, so "/x.png" gives "/" and stays apart from a bare "x.png", which gives
// nothing.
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
  // The last element is checked before any cleaning, since "temp/.." would otherwise resolve to
  // another folder. Only the path's side is cleaned below, so the folder must come in cleaned.
  std::string_view name = baseOf(path);
  if (name.empty() || name == "." || name == "..") return false;
  return CleanPath(dirOf(path)) == folder;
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

// Keeps a stack of elements, and ".." takes the last one off: "/a/./b//../c" becomes "/a/c". With
// nothing left to take off, "/../x" becomes "/x", while "../x" stays as it is.
std::string CleanPath(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // A missing slash counts as one at the end, which puts start past the size and ends the loop,
  // for an empty path too.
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

// Doubled slashes are left to the cleaning: "/" and "temp" join to "//temp" and come out as
// "/temp". With no parts the result is empty, not the "." that CleanPath would give.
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
  auto content = support::ReadFile(settings::AppConfig.Jsonfiler.PhotoPath);
  errorsCheck::CheckError(content, errorsCheck::kUnableToReadFile);
  // The random name keeps copies of the same source photo from overwriting each other.
  std::string path = JoinPath({settings::AppConfig.Webserver.StaticPhotoPath, "temp", newIdentifier() + ".png"});
  auto written = support::WriteFile(path, content ? *content : std::string_view{}, 0777);
  errorsCheck::CheckError(written, kUnableToCreateFile);
  return path;
}

errorsCheck::Result<std::string> RenamePhotoInStaticPath(std::uint64_t recordId, const std::string& tempfilepath) {
  std::string path = JoinPath({settings::AppConfig.Webserver.StaticPhotoPath, std::to_string(recordId) + ".png"});
  // A rename replaces an existing target in one step, but works only within one file system, so
  // the temporary folder must share it with the static one.
  if (std::rename(tempfilepath.c_str(), path.c_str()) != 0) {
    errorsCheck::Error e{"rename " + tempfilepath + " " + path + ": " + support::ErrnoText(errno)};
    errorsCheck::CheckError(&e, kUnableToCreateFile);
    return std::unexpected(std::move(e));
  }
  return path;
}

}  // namespace photo
