/*
 * Remembers the latest measurements handed out, so a save can match each entry once. Taken drops
 * the oldest beyond kKept. Claim removes the entry it matches, and GiveBack adds it again as the
 * newest.
 */
#include "tasks/core/ondemand.h"

#include "base/support/text.h"

#include <algorithm>

namespace apiserver::core {

namespace {

// Each trigger empties the temporary folder, so only the latest photos can
// still be stored.
constexpr std::size_t kKept = 4;

// A photo path decides alone, so figures edited before the POST still match; without one, every
// field compared here must be equal.
bool same(const measurement::Measurement& taken, const measurement::Measurement& posted) {
  if (!taken.Photo.empty()) return support::CleanPath(taken.Photo) == support::CleanPath(posted.Photo);
  return posted.Photo.empty() && taken.Barcode == posted.Barcode && taken.MeasureTime == posted.MeasureTime &&
         taken.Weight == posted.Weight && taken.Long == posted.Long && taken.Height == posted.Height &&
         taken.Width == posted.Width;
}

}  // namespace

void OnDemand::Taken(const measurement::Measurement& m) {
  std::lock_guard lock(mu_);
  taken_.push_back(m);
  if (taken_.size() > kKept) taken_.pop_front();
}

bool OnDemand::Claim(const measurement::Measurement& m) {
  std::lock_guard lock(mu_);
  auto it = std::ranges::find_if(taken_, [&](const measurement::Measurement& t) { return same(t, m); });
  if (it == taken_.end()) return false;
  taken_.erase(it);
  return true;
}

void OnDemand::GiveBack(const measurement::Measurement& m) { Taken(m); }

}  // namespace apiserver::core
