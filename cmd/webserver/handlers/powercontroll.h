#pragma once
// Powering the station off: the core is told to stop first and given time.

#include "algorythm/communicator/communicator.h"
#include "errorsCheck/errors.h"
#include "settings/timings.h"
#include "webserver/context.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

namespace handlers {

// What a power-off does to the system, replaceable so that tests never reach
// the real calls.
struct PowerOffSystem {
  std::function<void(std::string_view request)> writeToCore;
  std::function<void(std::chrono::milliseconds)> sleep;
  // How long the core is given to stop.
  std::chrono::milliseconds coreStopTime{};
  std::function<void()> sync;
  // Powers the machine off at once; returns only with the reason it could not.
  std::function<std::optional<errorsCheck::Error>()> powerOff;
};

// The real calls: the core's request file, the timings' wait, sync() and
// reboot(RB_POWER_OFF).
PowerOffSystem StationPowerOff(communicator::Exchange& core, const settings::Timings& timings);

// Writes {"COMMAND":"APPLICATION_STOP"} for the core and does not wait for an answer.
void shutdownCore(const PowerOffSystem& system);

// Stops the core, waits coreStopTime, flushes the file systems and powers off.
// Only a failed power-off replies: 200 with an empty body, after logging why.
void PowerOff(webserver::Context& c, const PowerOffSystem& system);

}  // namespace handlers
