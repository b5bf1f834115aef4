#pragma once
// The station's heartbeat: the notifier task takes each unprompted reading of
// the core, decides what the station is doing, stores and reports a new
// measurement, pushes the state to every front end and sets the lights.
//
// Thread-safety: one notifier task per Station; it alone drives its lights.

#include "base/metrics/registry.h"
#include "base/settings/settings.h"
#include "base/settings/timings.h"
#include "domain/photo/folder.h"
#include "store/db/pool.h"
#include "tasks/delivery/courier.h"
#include "tasks/hub/hub.h"
#include "tasks/lights/lights.h"
#include "tasks/scanner/scanner.h"

#include <stop_token>
#include <string_view>

namespace apiserver::notifier {

// What the notifier counts: its messages by state and error word, and the
// measurements it stored; and the core photos that were not whole, which the
// measurement on demand counts here too.
struct Counts {
  metrics::CounterVec messages{{"state", "error"}};
  metrics::Counter stored;
  metrics::Counter photosNotWhole;
};

// The notifier task's body, with the notifier's waits of timings (the core's
// start, a poll, the silent polls, the pause after a message, the wait for a
// delivery); the readings come from config's exchange files, and measurements
// are stamped, filed and bounded as its webserver and database settings say;
// each message goes to every front end of hub and sets lights; codes come
// from scanner; each new measurement is stored with "ERR" in its delivery
// column and handed to courier, and its message carries the outcome when it
// comes within timings.deliveryWait; what it does is counted in counts.
// Returns only once stop is requested, and never in the middle of a save.
// Photos are filed in photos.
void Run(std::stop_token stop, const settings::Timings& timings, const settings::TomlAppConfig& config, db::Pool& pool,
         photo::PhotoFolder& photos, hub::Hub& hub, lights::Lights& lights, scanner::Scanner& scanner,
         delivery::Courier& courier, Counts& counts);

// Green for "idle" and "measure", red for every other state.
void SetLights(lights::Lights& lights, std::string_view state);

}  // namespace apiserver::notifier
