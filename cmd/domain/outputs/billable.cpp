#include "domain/outputs/billable.h"

#include <algorithm>

namespace apiserver::outputs {

Billing Bill(std::int64_t weight, std::int64_t length, std::int64_t width, std::int64_t height, std::int64_t divisor) {
  Billing b;
  if (divisor >= 1 && length > 0 && width > 0 && height > 0) {
    // Long double keeps a large parcel's mm³ exact where an int64 product could overflow.
    const long double mm3 = static_cast<long double>(length) * width * height;
    const long double grams = mm3 / static_cast<long double>(divisor);
    b.volumetric = static_cast<std::int64_t>(grams);
    if (static_cast<long double>(b.volumetric) < grams) ++b.volumetric;
  }
  b.billable = std::max(weight, b.volumetric);
  return b;
}

}  // namespace apiserver::outputs
