#pragma once
// The two signal lights, driven through the board's gpio tool: green while the
// station is idle or has measured, red on every error. The lights are steady
// whatever the names say.
//
// Thread-safety: none. Only the notifier drives the station's lights (the
// Station's Lights); a second caller would need the whole check, switch and
// record sequence under one lock.

#include "base/support/process.h"

#include <functional>
#include <string>
#include <vector>

namespace apiserver::lights {

inline constexpr int kGreenPinId = 2;
inline constexpr int kRedPinId = 3;
inline constexpr int kLightOn = 1;
inline constexpr int kLightOff = 0;

// Runs one command line and waits for it; the station's is support::RunProcess.
using CommandRunner = std::function<support::ProcessResult(const std::vector<std::string>&)>;

struct Lights {
  CommandRunner run = support::RunProcess;
  int lastColor = 0;  // pin last switched on; 0 at start and after both went off
};

// Red off then green on; nothing when green is already on.
void BlinkGreenLight(Lights& lights);
// Green off then red on; nothing when red is already on.
void BlinkRedLight(Lights& lights);
void TurnOffLights(Lights& lights);

}  // namespace apiserver::lights
