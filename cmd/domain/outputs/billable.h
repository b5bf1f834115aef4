#pragma once
// The weight a carrier bills: the larger of the actual weight and the
// volumetric weight, the parcel's volume over the carrier's divisor.

#include <cstdint>

namespace apiserver::outputs {

struct Billing {
  std::int64_t volumetric = 0;  // grams
  std::int64_t billable = 0;    // grams
};

// length, width and height in millimetres, weight in grams, divisor in cm³
// per kg. As mm³ / 1000 is cm³ and kg * 1000 is grams, the volumetric weight
// in grams is mm³ / divisor, rounded up to the next gram as carriers round.
// A divisor below 1 or a negative size gives no volumetric weight.
Billing Bill(std::int64_t weight, std::int64_t length, std::int64_t width, std::int64_t height, std::int64_t divisor);

}  // namespace apiserver::outputs
