#pragma once
// Waking up the moment a file is finished, instead of only when a poll comes
// round: an inotify watch on the file's folder.
//
// Thread-safety: one watch belongs to one thread.

#include <chrono>
#include <stop_token>
#include <string>

namespace apiserver::core {

class FileWait {
 public:
  // Watches the folder that holds path. Without a watch (no such folder, no
  // inotify) Wait only sleeps.
  explicit FileWait(const std::string& path);
  ~FileWait();
  FileWait(const FileWait&) = delete;
  FileWait& operator=(const FileWait&) = delete;

  // Returns once the file has been finished (closed after writing, or moved
  // in) and is there, when timeout has passed, or when stop is requested (seen
  // between polls). Only a finished file ends the wait, so it is never read
  // while still being written; other files of the folder, and an event of a
  // file already taken away, do not shorten it.
  void Wait(std::chrono::milliseconds timeout, const std::stop_token& stop = {});

  // Forgets what happened so far: called before a read, so a later Wait ends
  // only for a write finished after it.
  void Drain();

 private:
  // Reads every queued event; true when one was for our file.
  bool drainForOurs();

  std::string path_;
  std::string name_;
  int fd_ = -1;
};

}  // namespace apiserver::core
