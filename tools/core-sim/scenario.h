#pragma once
// What lies on the platform, reading by reading: the scripted scenarios and the
// parcels they put there.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace coresim {

enum class Scene { Empty, Parcel, Hands, NoLidar, NoScales, Silence };

// The platform seen from above, in millimetres; the parcels are drawn to fit it.
inline constexpr double kPlatformWidthMm = 800;   // along X
inline constexpr double kPlatformLengthMm = 600;  // along Y

struct Parcel {
  std::uint64_t number{};
  double x{};        // width, mm
  double y{};        // length, mm
  double z{};        // height, mm
  double w{};        // weight, g
  double centreX{};  // where it lies, mm from the platform's centre
  double centreY{};
  std::string barcode;  // EAN-13
};

// One scripted stretch: the same scene for a number of readings. `parcel`
// counts within one pass of the scenario, so every pass brings new parcels
// unless the scenario keeps one parcel for good.
struct Step {
  Scene scene{};
  int parcel{};
  bool scan{};  // the operator scans the parcel's barcode before it arrives
  int readings{1};
};

struct Scenario {
  std::string_view name;
  std::string_view about;
  int parcelsPerPass{};  // 0: the same parcel on every pass
  std::vector<Step> steps;
};

std::span<const Scenario> Scenarios();
const Scenario* FindScenario(std::string_view name);

// The same number and seed always give the same parcel, so runs can be repeated.
Parcel MakeParcel(std::uint64_t number, std::uint64_t seed);
// 12 digits of payload followed by their EAN-13 check digit.
std::string Ean13(std::string_view twelveDigits);

// What happens at one reading: the scene, the parcel concerned, and the
// barcode to scan just before, when the parcel is new to the platform.
struct Beat {
  Scene scene{};
  Parcel parcel;
  std::optional<std::string> scan;
};

// Walks a scenario beat by beat. Plain state so that tests can step it.
struct Player {
  const Scenario* scenario{};
  std::uint64_t seed{1};
  bool once{};
  std::size_t step{};
  int reading{};
  std::uint64_t pass{};
  std::optional<std::uint64_t> lastScanned;
};

// The next beat, or nothing once a scenario played `once` has ended.
std::optional<Beat> NextBeat(Player& player);

}  // namespace coresim
