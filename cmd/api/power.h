#pragma once
// Powering the station off: the core is told to stop first and given time.

#include "base/errors/errors.h"
#include "base/settings/timings.h"
#include "http/context.h"
#include "tasks/core/exchange.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

namespace apiserver::api {

// What a power-off does to the system, replaceable so that tests never reach
// the real calls.
struct PowerOffSystem {
  std::function<void(std::string_view request)> writeToCore;
  std::function<void(std::chrono::milliseconds)> sleep;
  // How long the core is given to stop.
  std::chrono::milliseconds coreStopTime{};
  std::function<void()> sync;
  // Powers the machine off at once; returns only with the reason it could not.
  std::function<std::optional<errors::Error>()> powerOff;
};

// The real calls: the core's request file, the timings' wait, sync() and
// reboot(RB_POWER_OFF).
PowerOffSystem StationPowerOff(core::Exchange& core, const settings::Timings& timings);

// Writes {"COMMAND":"APPLICATION_STOP"} for the core and does not wait for an answer.
void ShutdownCore(const PowerOffSystem& system);

// Stops the core, waits coreStopTime, flushes the file systems and powers off.
// Only a failed power-off replies: 200 with an empty body, after logging why.
void PowerOff(http::Context& c, const PowerOffSystem& system);

}  // namespace apiserver::api
