#pragma once
// The parcel rules applied to a record as it is stored: its volumetric and
// billable weight from the divisor then in force, and the earlier record of
// the same barcode within the repeat window.

#include "base/errors/errors.h"
#include "domain/measurement/measurement.h"

#include <cstdint>

namespace apiserver::db {
struct Connection;
}  // namespace apiserver::db

namespace apiserver::outputs {

// Fills m's VolumetricWeight, BillableWeight, RepeatOf, RepeatTime and
// StoredAt (now, seconds since the epoch), reading the rules and the earlier
// record on c (the storing transaction's connection). Rules that cannot be
// read are the defaults: a parcel is never lost over its figures.
void ApplyParcelRules(db::Connection& c, measurement::Measurement& m, std::int64_t now);

}  // namespace apiserver::outputs
