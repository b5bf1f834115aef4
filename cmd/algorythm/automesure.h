#pragma once
// The station's heartbeat: the notifier task takes each unprompted reading of
// the core, decides what the station is doing, stores and reports a new
// measurement, pushes the state to every front end and sets the lights.
//
// Thread-safety: one notifier task per Station; it alone drives its lights.

#include "algorythm/delivery/courier.h"
#include "algorythm/frontends.h"
#include "db/initdb/pool.h"
#include "hardware/lights.h"
#include "metrics/registry.h"
#include "peripherial/scanner.h"
#include "settings/settings.h"
#include "settings/timings.h"

#include <stop_token>
#include <string_view>

namespace algorythm {

// What the notifier counts: its messages by state and error word, and the
// measurements it stored; and the core photos that were not whole, which the
// measurement on demand counts here too.
struct NotifierCounts {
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
void NotifierNew(std::stop_token stop, const settings::Timings& timings, const settings::TomlAppConfig& config,
                 db::Pool& pool, WebSocketClients& hub, hardware::Lights& lights, peripherial::Scanner& scanner,
                 delivery::Courier& courier, NotifierCounts& counts);

// Green for "idle" and "measure", red for every other state.
void lightningBoxNotifier(hardware::Lights& lights, std::string_view state);

}  // namespace algorythm
