/*
 * Sleeps until one named file has been closed after writing or renamed into place. The watch is on
 * the folder, so the file need not exist yet. Callers drain, read, then wait: an event arriving
 * between the read and the wait stays queued and ends the wait.
 */
#include "tasks/core/filewait.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <thread>

namespace apiserver::core {

FileWait::FileWait(const std::string& path) : path_(path) {
  std::size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  name_ = slash == std::string::npos ? path : path.substr(slash + 1);
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ >= 0 && ::inotify_add_watch(fd_, dir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

FileWait::~FileWait() {
  if (fd_ >= 0) ::close(fd_);
}

void FileWait::Wait(std::chrono::milliseconds timeout, const std::stop_token& stop) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!stop.stop_requested()) {
    // Rounded up: 0.4 ms left polls for 1 ms, where rounding down would return before the
    // deadline.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    if (fd_ < 0) {
      std::this_thread::sleep_for(left);
      return;
    }
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    if (drainForOurs() && ::access(path_.c_str(), F_OK) == 0) return;
  }
}

void FileWait::Drain() {
  if (fd_ >= 0) (void)drainForOurs();
}

bool FileWait::drainForOurs() {
  bool ours = false;
  alignas(inotify_event) char buf[4096];
  while (true) {
    ssize_t n = ::read(fd_, buf, sizeof buf);
    // The descriptor is non-blocking, so an empty queue ends the loop here instead of hanging the
    // caller.
    if (n <= 0) return ours;
    for (char* at = buf; at < buf + n;) {
      auto* e = reinterpret_cast<inotify_event*>(at);
      if (e->len > 0 && name_ == e->name) ours = true;
      if (e->mask & IN_Q_OVERFLOW) ours = true;  // events lost: look anyway
      at += sizeof(inotify_event) + e->len;
    }
  }
}

}  // namespace apiserver::core
