#pragma once
// What the station's handlers and tasks share, as references into the Station
// that owns each part: the settings read at start, the database, the waits,
// the live settings, the photo folder, the front ends' hub, the signal lights,
// the barcode scanner, the exchange with the core, the update hand-over, the
// courier and what the notifier and the measurement routes count. The Station
// builds it once its database is open; a test builds its own over parts of its
// own.
//
// Thread-safety: as each part's own; the references never change.

#include "base/httpclient/client.h"
#include "base/metrics/registry.h"
#include "base/settings/settings.h"
#include "base/settings/timings.h"
#include "domain/photo/folder.h"
#include "store/db/pool.h"
#include "tasks/core/exchange.h"
#include "tasks/core/ondemand.h"
#include "tasks/delivery/courier.h"
#include "tasks/delivery/sinks.h"
#include "tasks/hub/hub.h"
#include "tasks/lights/lights.h"
#include "tasks/livesettings/livesettings.h"
#include "tasks/notifier/notifier.h"
#include "tasks/scanner/scanner.h"
#include "tasks/update/update.h"

#include <chrono>
#include <mutex>
#include <string>

namespace apiserver::parts {

struct Parts {
  const settings::TomlAppConfig& config;
  const std::string& workDir;  // absolute directory of the program file
  const std::string& version;  // version text fixed at build time; empty when the build gives none
  db::Pool& pool;
  httpclient::Client& http;  // requests to other servers: the ERP, the update server
  const settings::Timings& timings;
  livesettings::LiveSettings& live;
  photo::PhotoFolder& photos;
  std::mutex& csvExport;  // held while the CSV export file is written: one path for every request
  hub::Hub& hub;
  lights::Lights& lights;  // driven by the notifier alone
  scanner::Scanner& scanner;
  core::Exchange& exchange;
  update::HandOver& handOver;
  delivery::Courier& courier;
  delivery::Sinks& sinks;    // the outputs beside the ERP
  hub::Hub& statusHub;       // the front ends following the delivery state (/ws/status)
  core::OnDemand& onDemand;  // measurements taken on demand, until stored
  // What the notifier and the measurement routes count, for /metrics.
  notifier::Counts& notifierCounts;
  metrics::Counter& apiStored;  // measurements stored through POST /api/mesure
  std::chrono::steady_clock::time_point started;
};

}  // namespace apiserver::parts
