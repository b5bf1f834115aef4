#pragma once
// The camera's photo of the platform, drawn from what the scenario put there.

#include <string>

#include "exchange.h"
#include "scenario.h"

namespace coresim {

inline constexpr int kPhotoWidth = 400;
inline constexpr int kPhotoHeight = 300;

// A PNG of the platform seen from above: the parcel (with hands on it in the
// Hands scene), the grid and the measured size as the configuration asks.
std::string PlatformPhoto(Scene scene, const Parcel& parcel, const Configuration& configuration);

}  // namespace coresim
