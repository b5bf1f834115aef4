/*
 * Powers the station off on GET /api/poweroff/. Each request builds a PowerOffSystem of real
 * calls, and PowerOff runs them in a fixed order: stop message to the core, wait, sync, reboot.
 * The sequence reaches the system only through that struct's functions.
 */
#include "api/power.h"

#include "api/audited.h"
#include "api/routes.h"
#include "base/logging/log.h"
#include "base/record/json.h"
#include "base/support/text.h"
#include "domain/corefiles/messages.h"
#include "http/limits.h"
#include "tasks/core/exchange.h"

#include <sys/reboot.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <thread>

namespace apiserver::api {

PowerOffSystem StationPowerOff(core::Exchange& core, const settings::Timings& timings) {
  // The write function keeps a reference to core, so the exchange must outlive the returned
  // struct.
  return PowerOffSystem{
      .writeToCore = [&core](std::string_view request) { core.Write(request); },
      .sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
      .coreStopTime = timings.coreStopTime,
      .sync = [] { ::sync(); },
      .powerOff = []() -> std::optional<errors::Error> {
        if (::reboot(RB_POWER_OFF) != 0) return errors::Error{support::ErrnoText(errno)};
        return std::nullopt;
      },
  };
}

void ShutdownCore(const PowerOffSystem& system) {
  system.writeToCore(record::ToJson(corefiles::Request{.COMMAND = "APPLICATION_STOP"}));
}

void PowerOff(http::Context& c, const PowerOffSystem& system) {
  ShutdownCore(system);
  // The wait comes before the sync so that what the core writes while stopping is flushed too.
  system.sleep(system.coreStopTime);
  // reboot() does not flush the disks itself; without this, data still in memory would be lost.
  system.sync();
  if (auto failed = system.powerOff()) {
    logging::Error("PowerOff error: " + failed->text);
    c.Send("");
  }
}

void RegisterPowerOff(http::Router& router, parts::Parts& station) {
  // Once the station is off nothing can be written: the power off is kept
  // when it is asked for.
  auto powerOff = std::make_shared<Gate>(http::kPowerOffQueue);
  router.Get("/api/poweroff/",
             Queued(powerOff, AuditedBeforehand(station.pool,
                                                [&station](http::Context& c) {
                                                  PowerOff(c, StationPowerOff(station.exchange, station.timings));
                                                })),
             http::Acts::Yes);
}

}  // namespace apiserver::api
