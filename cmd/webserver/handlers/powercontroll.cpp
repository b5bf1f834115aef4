/*
 * Turns the station off in a fixed order: stop request to the core, wait, flush, power-off. The
 * steps are called through PowerOffSystem, which StationPowerOff fills with the real ones.
 */
#include "webserver/handlers/powercontroll.h"

#include "algorythm/communicator/communicator.h"
#include "logging/log.h"
#include "models/jsonmodels/jsonmodels.h"
#include "models/record/json.h"
#include "models/support/text.h"

#include <sys/reboot.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace handlers {

PowerOffSystem StationPowerOff(communicator::Exchange& core, const settings::Timings& timings) {
  return PowerOffSystem{
      .writeToCore = [&core](std::string_view request) { core.Write(request); },
      .sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
      .coreStopTime = timings.coreStopTime,
      .sync = [] { ::sync(); },
      .powerOff = []() -> std::optional<errorsCheck::Error> {
        // errno is read straight after the failed call, before another call can overwrite it.
        if (::reboot(RB_POWER_OFF) != 0) return errorsCheck::Error{support::ErrnoText(errno)};
        return std::nullopt;
      },
  };
}

void shutdownCore(const PowerOffSystem& system) {
  system.writeToCore(record::ToJson(jsonmodels::Request{.COMMAND = "APPLICATION_STOP"}));
}

void PowerOff(webserver::Context& c, const PowerOffSystem& system) {
  shutdownCore(system);
  system.sleep(system.coreStopTime);
  // reboot() does not flush by itself, so unwritten data would be lost; syncing after the wait
  // also covers what the core wrote while stopping.
  system.sync();
  if (auto failed = system.powerOff()) {
    logging::Error("PowerOff error: " + failed->text);
    c.Send("");
  }
}

}  // namespace handlers
