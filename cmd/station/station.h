#pragma once
// The station: owns every part (the database, the live settings, the photo
// folder, the hub, the lights, the scanner, the exchange with the core, the
// update hand-over, the courier, the web server and the long-lived tasks),
// starts them in the order the station has always started in and stops them
// in the order that loses nothing. Handlers and tasks reach the parts through
// Parts(); nothing else is process-wide state.
//
// Thread-safety: Start and Stop are called from one thread, the owner's; the
// parts are safe to use from any thread as each one's own note says. The
// Station is neither copied nor moved: tasks and handlers hold references
// into it.

#include "base/errors/errors.h"
#include "base/httpclient/client.h"
#include "base/settings/settings.h"
#include "base/settings/timings.h"
#include "domain/photo/folder.h"
#include "http/router.h"
#include "http/server.h"
#include "store/db/pool.h"
#include "tasks/core/exchange.h"
#include "tasks/core/ondemand.h"
#include "tasks/delivery/courier.h"
#include "tasks/delivery/sinks.h"
#include "tasks/hub/hub.h"
#include "tasks/lights/lights.h"
#include "tasks/livesettings/livesettings.h"
#include "tasks/notifier/notifier.h"
#include "tasks/parts/parts.h"
#include "tasks/scanner/scanner.h"
#include "tasks/update/update.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace apiserver::station {

class Station {
 public:
  // config: the settings file as read; workDir: the absolute directory of the
  // program file; version: the text fixed at build time; restartCore: what the
  // watchdog does when the core stays silent.
  Station(settings::TomlAppConfig config, std::string workDir, std::string version, settings::Timings timings,
          std::function<void()> restartCore);
  ~Station();
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  // The start-up steps, in order: the PIN setting checked; the database
  // opened and brought to the current schema; the photo folders made and what
  // an interrupted save left swept; the first-run records inserted and the live
  // settings loaded; the routes built; the scanner and the keyboard tasks;
  // NetworkManager prepared; the version line; the web server listening; the
  // courier and the notifier. The first failure ends the start with its error;
  // what was started by then is stopped by Stop.
  errors::Status Start();

  // In order: the ERP's post in hand is cancelled (its record keeps "ERR" and
  // goes at the next start), so no request waits on it; no new requests (the
  // ones in hand finish, front ends are told 1001 "going away"), then the
  // notifier, which never stops inside a save, then the tasks that only wait.
  // Idempotent; what never started is skipped.
  void Stop();

  // What handlers and tasks share; valid once Start has opened the database.
  parts::Parts& Parts() { return *parts_; }

 private:
  const settings::TomlAppConfig config_;
  const std::string workDir_;
  const std::string version_;
  const settings::Timings timings_;
  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  // Before every part that sends through it, so it goes after them.
  httpclient::Client http_;
  livesettings::LiveSettings live_;
  photo::PhotoFolder photos_;
  std::mutex csvExport_;
  hub::Hub hub_;
  lights::Lights lights_;
  scanner::Scanner scanner_;
  core::Exchange exchange_;
  update::HandOver handOver_;
  core::OnDemand onDemand_;
  notifier::Counts notifierCounts_;
  metrics::Counter apiStored_;
  // From Start on: what needs the database.
  std::unique_ptr<db::Pool> pool_;
  std::optional<delivery::Courier> courier_;  // started with the notifier, stopped first
  std::optional<delivery::Sinks> sinks_;      // likewise
  hub::Hub statusHub_;                        // the front ends following /ws/status
  std::optional<parts::Parts> parts_;
  std::unique_ptr<http::App> app_;
  std::unique_ptr<http::Server> web_;
  std::jthread scannerTask_;
  std::jthread keyboardTask_;
  std::jthread notifierTask_;
  std::jthread statusTask_;
};

}  // namespace apiserver::station
