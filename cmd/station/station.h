#pragma once
// What the station's tasks and handlers share, built once at start-up and
// handed to each: the settings read at start, the database, the waits, the
// front ends' hub, the signal lights, the barcode scanner, the exchange with
// the core (its lock and its watchdog), the update hand-over and the courier
// that takes every measurement to the ERP. A test builds its own, with the
// settings and the timings it needs.
//
// Thread-safety: the members are safe to use from any thread (the settings are
// never changed once built), but for the lights, which the notifier alone
// drives; the Station itself is neither copied nor moved, since tasks hold
// references into it.

#include "base/settings/settings.h"
#include "base/settings/timings.h"
#include "store/db/pool.h"
#include "tasks/core/exchange.h"
#include "tasks/core/ondemand.h"
#include "tasks/delivery/courier.h"
#include "tasks/hub/hub.h"
#include "tasks/lights/lights.h"
#include "tasks/livesettings/livesettings.h"
#include "tasks/notifier/notifier.h"
#include "tasks/scanner/scanner.h"
#include "tasks/update/update.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace apiserver::station {

struct Station {
  // restartCore is what the watchdog does when the core stays silent.
  Station(settings::TomlAppConfig read, std::unique_ptr<db::Pool> database, settings::Timings t,
          std::function<void()> restartCore)
      : config(std::move(read)),
        pool(std::move(database)),
        timings(t),
        live(config.OneSIntegration),
        scanner(live),
        exchange(config.Jsonfiler, t, std::move(restartCore)),
        handOver(t.handOverWait),
        courier(*pool, live, config.OneSIntegration.ReplyTimeout, timings) {}
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  const settings::TomlAppConfig config;
  std::string workDir;             // absolute directory of the program file
  std::string version;             // version text fixed at build time; empty when the build gives none
  std::unique_ptr<db::Pool> pool;  // never empty
  settings::Timings timings;
  hub::Hub hub;
  lights::Lights lights;
  livesettings::LiveSettings live;  // loaded once the first-run records exist
  scanner::Scanner scanner;
  core::Exchange exchange;
  update::HandOver handOver;
  delivery::Courier courier;  // started with the notifier, stopped first
  core::OnDemand onDemand;    // measurements taken on demand, until stored
  // What the notifier and the measurement routes count, for /metrics.
  notifier::Counts notifierCounts;
  metrics::Counter apiStored;  // measurements stored through POST /api/measurement
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

}  // namespace apiserver::station
