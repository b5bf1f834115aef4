/*
 * Sleeps until a file's folder changes or a time limit passes. The constructor sets up a
 * non-blocking inotify descriptor, which Wait polls and then empties; without one, Wait sleeps the
 * whole time.
 */
#include "algorythm/tool/filewait.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <thread>

namespace tool {

FileWait::FileWait(const std::string& path) {
  std::size_t slash = path.rfind('/');
  // "a.json" watches ".", "/a.json" watches "/" and "/run/a.json" watches "/run".
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return;
  if (::inotify_add_watch(fd_, dir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_MODIFY) < 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

FileWait::~FileWait() {
  if (fd_ >= 0) ::close(fd_);
}

void FileWait::Wait(std::chrono::milliseconds timeout) {
  if (fd_ < 0) {
    std::this_thread::sleep_for(timeout);
    return;
  }
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return;
  // Drain: one wake-up is enough for however many events are queued.
  alignas(inotify_event) char buf[4096];
  // The descriptor does not block, so the read fails once the queue is empty and the loop ends.
  while (::read(fd_, buf, sizeof buf) > 0) {
  }
}

}  // namespace tool
