#pragma once
// The station's photo folder (the StaticPhotoPath setting) and what guards the
// work in it: the lock of its temporary folder with the photos it spares, and
// the lock that puts the saves of measurements in a row. One object, owned by
// the Station and handed to whoever copies, files, sweeps or empties photos.
//
// Thread-safety: Path is fixed at construction. Keep, Release and IsKept are
// called with TempMutex() held: whoever copies a photo into the temporary
// folder and files it later, and whoever empties that folder, holds it
// meanwhile, so a copy is never removed before it is filed. SaveLock is
// thread-safe.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace apiserver::photo {

// A lock that can be waited for with a bound. Not std::timed_mutex: its
// try_lock_for takes the mutex through pthread_mutex_clocklock, which
// ThreadSanitizer does not see, so every later unlock is reported as one of an
// unlocked mutex and hides any real finding. A flag under a mutex and a
// condition variable does the same with calls every tool knows.
class SaveLock {
 public:
  void lock();
  bool try_lock_for(std::chrono::milliseconds wait);
  void unlock();

 private:
  std::mutex mu_;
  std::condition_variable free_;
  bool held_ = false;
};

class PhotoFolder {
 public:
  // folder as the settings give it; cleaned once here.
  explicit PhotoFolder(std::string_view folder);
  PhotoFolder(const PhotoFolder&) = delete;
  PhotoFolder& operator=(const PhotoFolder&) = delete;

  // The folder, cleaned (support::CleanPath); empty when none is set.
  const std::string& Path() const { return path_; }

  std::mutex& TempMutex() { return tempMutex_; }
  // A temporary photo whose save is still under way off the copying thread:
  // emptying the temporary folder spares it until it is released.
  void Keep(const std::string& tempPhoto);
  void Release(const std::string& tempPhoto);
  bool IsKept(const std::string& tempPhoto) const;

  // Held for the whole of a save of a measurement, so the count, the pruning
  // and the insert of two saves never interleave.
  SaveLock& Saves() { return saves_; }

 private:
  const std::string path_;
  std::mutex tempMutex_;
  std::set<std::string> kept_;  // cleaned paths; guarded by tempMutex_
  SaveLock saves_;
};

}  // namespace apiserver::photo
