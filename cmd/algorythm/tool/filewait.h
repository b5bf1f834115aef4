#pragma once
// Waking up the moment a file appears in a folder, instead of only when a poll
// comes round: an inotify watch on the file's folder.
//
// Thread-safety: one watch belongs to one thread.

#include <chrono>
#include <string>

namespace tool {

class FileWait {
 public:
  // Watches the folder that holds path for files being written, moved in or
  // created. Without a watch (no such folder, no inotify) Wait only sleeps.
  explicit FileWait(const std::string& path);
  ~FileWait();
  FileWait(const FileWait&) = delete;
  FileWait& operator=(const FileWait&) = delete;

  // Returns when something was written or moved in the folder since the last
  // call, or when timeout has passed.
  void Wait(std::chrono::milliseconds timeout);

  // A descriptor that becomes readable on such an event; -1 without a watch.
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace tool
