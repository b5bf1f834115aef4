#pragma once
// The front end's unit choices. The names are used only in the log form; note
// that MUnits names weight units and WUnits length units.

#include <array>
#include <cstdint>
#include <string_view>

namespace apiserver::configuration {

using MUnits = std::int64_t;
using WUnits = std::int64_t;
using VUnits = std::int64_t;

inline constexpr std::array<std::string_view, 2> kMUnitsNames{"gram", "kgram"};
inline constexpr std::array<std::string_view, 2> kWUnitsNames{"metre", "mmetre"};
inline constexpr std::array<std::string_view, 2> kVUnitsNames{"litres", "cubicmetre"};

}  // namespace apiserver::configuration
