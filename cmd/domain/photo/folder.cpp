/*
 * Implements the save lock and the set of temporary photos to spare. The lock is a flag: its mutex
 * is held just to test or change it, while the flag stays set for as long as the lock is held.
 */
#include "domain/photo/folder.h"

#include "base/support/text.h"

namespace apiserver::photo {

void SaveLock::lock() {
  std::unique_lock l(mu_);
  free_.wait(l, [&] { return !held_; });
  held_ = true;
}

bool SaveLock::try_lock_for(std::chrono::milliseconds wait) {
  std::unique_lock l(mu_);
  if (!free_.wait_for(l, wait, [&] { return !held_; })) return false;
  held_ = true;
  return true;
}

void SaveLock::unlock() {
  {
    std::lock_guard l(mu_);
    held_ = false;
  }
  free_.notify_one();
}

PhotoFolder::PhotoFolder(std::string_view folder)
    : path_(folder.empty() ? std::string() : support::CleanPath(std::string(folder))) {}

// Cleaned here and on lookup, so different spellings of a path match.
void PhotoFolder::Keep(const std::string& tempPhoto) { kept_.insert(support::CleanPath(tempPhoto)); }
void PhotoFolder::Release(const std::string& tempPhoto) { kept_.erase(support::CleanPath(tempPhoto)); }
bool PhotoFolder::IsKept(const std::string& tempPhoto) const { return kept_.contains(support::CleanPath(tempPhoto)); }

}  // namespace apiserver::photo
