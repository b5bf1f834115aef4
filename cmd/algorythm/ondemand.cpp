/*
 * Remembers the latest measurements taken on demand, so that one posted back can be matched and
 * claimed once.
 */
#include "algorythm/ondemand.h"

#include "models/support/text.h"

#include <algorithm>

namespace algorythm {

namespace {

// Each trigger empties the temporary folder, so only the latest photos can
// still be stored.
constexpr std::size_t kKept = 4;

// A taken photo's path decides alone, cleaned on both sides, so "a/./x.png" matches "a/x.png".
// Without one, every listed field must agree.
bool same(const mesure::Mesure& taken, const mesure::Mesure& posted) {
  if (!taken.Photo.empty()) return support::CleanPath(taken.Photo) == support::CleanPath(posted.Photo);
  return posted.Photo.empty() && taken.Barcode == posted.Barcode && taken.MesureTime == posted.MesureTime &&
         taken.Weight == posted.Weight && taken.Long == posted.Long && taken.Height == posted.Height &&
         taken.Widht == posted.Widht;
}

}  // namespace

void OnDemand::Taken(const mesure::Mesure& m) {
  std::lock_guard lock(mu_);
  taken_.push_back(m);
  if (taken_.size() > kKept) taken_.pop_front();
}

// Finding and erasing share one lock, so two identical posts cannot both succeed.
bool OnDemand::Claim(const mesure::Mesure& m) {
  std::lock_guard lock(mu_);
  auto it = std::ranges::find_if(taken_, [&](const mesure::Mesure& t) { return same(t, m); });
  if (it == taken_.end()) return false;
  taken_.erase(it);
  return true;
}

// Goes in as the newest, which may push out the oldest.
void OnDemand::GiveBack(const mesure::Mesure& m) { Taken(m); }

}  // namespace algorythm
