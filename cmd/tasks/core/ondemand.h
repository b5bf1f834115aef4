#pragma once
// The measurements taken on demand (the trigger), until a POST stores one: that
// POST stores the station's own parcel, which goes to the ERP like the
// notifier's. Any other record a client POSTs is only stored.
//
// Thread-safety: every function may be called from any thread.

#include "domain/measurement/measurement.h"

#include <deque>
#include <mutex>

namespace apiserver::core {

class OnDemand {
 public:
  // A measurement the trigger has just answered with.
  void Taken(const measurement::Measurement& m);
  // Whether m is one of the latest measurements taken: the same temporary
  // photo, or, for one without a photo, the same code, time and figures.
  // Claimed once: a second POST of it is no longer the station's.
  bool Claim(const measurement::Measurement& m);
  // A claimed measurement whose save failed, so a POST that tries again is
  // still the station's.
  void GiveBack(const measurement::Measurement& m);

 private:
  std::mutex mu_;
  // A few, not one: two triggers close together may answer out of order.
  std::deque<measurement::Measurement> taken_;
};

}  // namespace apiserver::core
