#pragma once
// Mounts for fault tests: a small tmpfs that fills up, a read-only bind. Each is
// undone when its object goes, on every way out of a test; a test that may not
// mount here skips with the reason.

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace fixture {

class Mount {
 public:
  // A tmpfs of size bytes over the folder at; none, with why in error, when
  // mounting is not allowed here.
  static std::unique_ptr<Mount> Tmpfs(const std::filesystem::path& at, std::size_t bytes, std::string& error) {
    std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      error = "cannot mount a tmpfs at " + at.string() + ": " + std::strerror(errno);
      return nullptr;
    }
    return std::unique_ptr<Mount>(new Mount(at));
  }

  // The folder from over at, read-only.
  static std::unique_ptr<Mount> ReadOnlyBind(const std::filesystem::path& from, const std::filesystem::path& at,
                                             std::string& error) {
    if (::mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      error = "cannot bind " + from.string() + " at " + at.string() + ": " + std::strerror(errno);
      return nullptr;
    }
    auto m = std::unique_ptr<Mount>(new Mount(at));
    if (::mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      error = "cannot make " + at.string() + " read-only: " + std::strerror(errno);
      return nullptr;
    }
    return m;
  }

  // The folder from over at, writable.
  static std::unique_ptr<Mount> Bind(const std::filesystem::path& from, const std::filesystem::path& at,
                                     std::string& error) {
    if (::mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      error = "cannot bind " + from.string() + " at " + at.string() + ": " + std::strerror(errno);
      return nullptr;
    }
    return std::unique_ptr<Mount>(new Mount(at));
  }

  // Detached at once even while the station still has a file open there.
  ~Mount() { ::umount2(at_.c_str(), MNT_DETACH); }
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;

 private:
  explicit Mount(std::filesystem::path at) : at_(std::move(at)) {}
  std::filesystem::path at_;
};

}  // namespace fixture
