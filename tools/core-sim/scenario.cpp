#include "scenario.h"

#include <algorithm>
#include <cmath>

namespace coresim {
namespace {

// Readings per visit: a parcel is placed with hands, lies still for a few
// readings, is taken off with hands, and the platform stays empty long enough
// for the station to re-arm before the next one.
std::vector<Step> demoSteps(int parcels) {
  std::vector<Step> steps;
  for (int p = 0; p < parcels; ++p) {
    steps.push_back({Scene::Hands, p, true, 1});
    steps.push_back({Scene::Parcel, p, false, 3});
    steps.push_back({Scene::Hands, p, false, 1});
    steps.push_back({Scene::Empty, p, false, 2});
  }
  return steps;
}

const std::vector<Scenario>& scenarioTable() {
  static const std::vector<Scenario> table{
      {"demo", "parcels come and go: placed by hand, measured, taken off, the platform empty in between", 3,
       demoSteps(3)},
      {"empty", "nothing on the platform", 0, {{Scene::Empty, 0, false, 4}}},
      {"parcel", "one scanned parcel that stays on the platform", 0, {{Scene::Parcel, 0, true, 4}}},
      {"unscanned",
       "one parcel that stays on the platform, its barcode never scanned",
       0,
       {{Scene::Parcel, 0, false, 4}}},
      {"hands", "hands on a scanned parcel, for good", 0, {{Scene::Hands, 0, true, 4}}},
      {"nolidar", "the depth sensor is missing", 0, {{Scene::NoLidar, 0, false, 4}}},
      {"noscales", "the scales are missing", 0, {{Scene::NoScales, 0, false, 4}}},
      {"silence", "a core that has stopped: no readings, no answers", 0, {{Scene::Silence, 0, false, 4}}},
  };
  return table;
}

std::uint64_t splitMix(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15u);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
  return z ^ (z >> 31);
}

// Uniform in [lo, hi), on a half-unit grid: sensors report no finer.
double between(std::uint64_t& state, double lo, double hi) {
  const double unit = static_cast<double>(splitMix(state) >> 11) / static_cast<double>(1ull << 53);
  return std::floor((lo + unit * (hi - lo)) * 2) / 2;
}

}  // namespace

std::span<const Scenario> Scenarios() { return scenarioTable(); }

const Scenario* FindScenario(std::string_view name) {
  const auto& table = scenarioTable();
  auto it = std::ranges::find(table, name, &Scenario::name);
  return it == table.end() ? nullptr : &*it;
}

std::string Ean13(std::string_view twelveDigits) {
  int sum = 0;
  for (std::size_t i = 0; i < twelveDigits.size(); ++i) sum += (twelveDigits[i] - '0') * (i % 2 ? 3 : 1);
  std::string code(twelveDigits);
  code.push_back(static_cast<char>('0' + (10 - sum % 10) % 10));
  return code;
}

Parcel MakeParcel(std::uint64_t number, std::uint64_t seed) {
  std::uint64_t state = seed * 0x2545f4914f6cdd1du ^ number;
  Parcel p;
  p.number = number;
  p.x = between(state, 150, 600);
  p.y = between(state, 100, 450);
  p.z = between(state, 40, 400);
  // Cardboard and contents, from light filling to books.
  const double gramsPerLitre = between(state, 60, 420);
  p.w = std::floor((p.x * p.y * p.z / 1e6 * gramsPerLitre + 80) * 2) / 2;
  // Somewhere near the middle, never over the edge.
  const double roomX = (kPlatformWidthMm - p.x) / 2 * 0.7;
  const double roomY = (kPlatformLengthMm - p.y) / 2 * 0.7;
  p.centreX = between(state, -roomX, roomX);
  p.centreY = between(state, -roomY, roomY);
  // 200-299 is the range kept for codes a business prints for itself.
  std::string digits = std::to_string(number % 1'000'000'000);
  p.barcode = Ean13("200" + std::string(9 - digits.size(), '0') + digits);
  return p;
}

std::optional<Beat> NextBeat(Player& player) {
  const Scenario& scenario = *player.scenario;
  if (player.reading >= scenario.steps[player.step].readings) {
    player.reading = 0;
    if (++player.step == scenario.steps.size()) {
      player.step = 0;
      ++player.pass;
    }
  }
  if (player.once && player.pass > 0) return std::nullopt;

  const Step& step = scenario.steps[player.step];
  ++player.reading;
  const std::uint64_t number =
      player.pass * static_cast<std::uint64_t>(scenario.parcelsPerPass) + static_cast<std::uint64_t>(step.parcel) + 1;
  Beat beat{step.scene, MakeParcel(number, player.seed), std::nullopt};
  if (step.scan && player.lastScanned != number) {
    beat.scan = beat.parcel.barcode;
    player.lastScanned = number;
  }
  return beat;
}

}  // namespace coresim
