/*
 * Brings the station up in one fixed sequence and takes it down in another. Start opens the
 * database, builds the parts that need it, gathers them in parts_ for the handlers, and then
 * starts the tasks and the server. A checked step that fails returns at once and undoes nothing;
 * Stop skips what was never made, so the same path clears up after a full start and a broken one.
 */
#include "station/station.h"

#include "api/app.h"
#include "api/guard.h"
#include "api/status.h"
#include "base/logging/log.h"
#include "domain/measurement/database.h"
#include "domain/migration/migration.h"
#include "domain/outputs/outputs.h"
#include "station/firstrun.h"
#include "store/db/open.h"
#include "tasks/keyboard/heartbeat.h"
#include "tasks/services/networkmanager.h"

#include <utility>

namespace apiserver::station {

// The later initialisers read config_, not config, which has been moved from by then. This works
// because the class declares config_ and timings_ ahead of the parts built from them; members are
// initialised in declaration order, whatever the order here.
Station::Station(settings::TomlAppConfig config, std::string workDir, std::string version, settings::Timings timings,
                 std::function<void()> restartCore)
    : config_(std::move(config)),
      workDir_(std::move(workDir)),
      version_(std::move(version)),
      timings_(timings),
      live_(config_.OneSIntegration),
      photos_(config_.Webserver.StaticPhotoPath),
      scanner_(live_),
      exchange_(config_.Jsonfiler, timings_, std::move(restartCore)),
      handOver_(timings_.handOverWait) {}

// The tasks use members through this, so they are joined here, before the first member is
// destroyed.
Station::~Station() { Stop(); }

errors::Status Station::Start() {
  // A PIN that is guessed in minutes would only look like protection.
  if (auto pin = api::CheckPinSetting(config_.Webserver.StationPin); !pin) return pin;

  auto pool = db::OpenDatabase(config_.Database.DbFile);  // 5
  if (!pool) {
    logging::Error(pool.error().text);
    return errors::Fail("Unable to connect to database ");
  }
  pool_ = std::move(*pool);
  // Sweeping, inserting and loading below all work on the tables, so the schema comes first.
  migration::Migrate(*pool_);
  PreparePhotoFolders(photos_.Path());  // 6
  // Before anything stores a measurement: photos of an interrupted save go.
  measurement::SweepPhotos(*pool_, photos_);
  InsertDefaultRecords(*pool_, config_.System.DefaultWifiPass, config_.Webserver.TimeFormat);  // 7
  // The first-run records are in: the live settings start from what is stored.
  if (auto loaded = live_.Load(*pool_); !loaded) return loaded;
  // The order of the three emplace calls matters: the sinks are given the courier, and parts_ is
  // given both.
  courier_.emplace(*pool_, http_, live_, config_.OneSIntegration.ReplyTimeout, timings_);
  sinks_.emplace(*pool_, http_, timings_, *courier_,
                 "http://" + outputs::StationName({}) + ":" + std::to_string(config_.Webserver.Port),
                 config_.Database.DbFile + ".key");
  if (auto loaded = sinks_->Load(); !loaded) return loaded;
  // Designated initialisers must follow the order in which parts::Parts declares its fields.
  // Parts() has an object to return only from here on.
  parts_.emplace(parts::Parts{.config = config_,
                              .workDir = workDir_,
                              .version = version_,
                              .pool = *pool_,
                              .http = http_,
                              .timings = timings_,
                              .live = live_,
                              .photos = photos_,
                              .csvExport = csvExport_,
                              .hub = hub_,
                              .lights = lights_,
                              .scanner = scanner_,
                              .exchange = exchange_,
                              .handOver = handOver_,
                              .courier = *courier_,
                              .sinks = *sinks_,
                              .statusHub = statusHub_,
                              .onDemand = onDemand_,
                              .notifierCounts = notifierCounts_,
                              .apiStored = apiStored_,
                              .started = started_});
  app_ = std::make_unique<http::App>(api::StartWebServer(*parts_));  // 8

  // 9: the barcode scanner task.
  scannerTask_ =
      std::jthread([this](std::stop_token stop) { scanner_.Run(std::move(stop), config_.BarcodeScanner.Device); });
  keyboardTask_ = keyboard::InitializeInputEmulator(config_.System.UinputPath);                     // 10
  if (auto prepared = services::PrepareNetworkManager(config_.System); !prepared) return prepared;  // 11
  logging::Println("Back version:", version_);                                                      // 12

  // 13: the web server and the notifier. A station that cannot serve must not
  // run on without its server: the service manager starts it again until the
  // port is free.
  web_ = api::RunWeb(*app_, config_.Webserver.Port);
  // The scanner and keyboard tasks already run at this point and are left for Stop to end.
  if (!web_) return errors::Fail("Stopping: the web server cannot listen");
  // Deliveries start only once the port is held, so a failed listen sends nothing.
  courier_->Start();
  sinks_->Start();
  statusTask_ = std::jthread([this](std::stop_token stop) { api::WatchStatus(std::move(stop), *parts_); });
  notifierTask_ = std::jthread([this](std::stop_token stop) {
    notifier::Run(stop, timings_, config_, *pool_, photos_, hub_, lights_, scanner_, *courier_, notifierCounts_);
  });
  return {};
}

void Station::Stop() {
  if (courier_) courier_->Stop();
  if (statusTask_.joinable()) {
    statusTask_.request_stop();
    statusTask_.join();
  }
  if (web_) web_->Stop();
  if (notifierTask_.joinable()) {
    notifierTask_.request_stop();
    notifierTask_.join();
  }
  // Both tasks are asked before either is joined, so their waits overlap instead of adding up. On
  // a thread that never started the request does nothing.
  scannerTask_.request_stop();
  keyboardTask_.request_stop();
  if (scannerTask_.joinable()) scannerTask_.join();
  if (keyboardTask_.joinable()) keyboardTask_.join();
  // Handlers and the status task reach these three through parts_, so they stop after the server
  // and the tasks have ended.
  if (sinks_) sinks_->Stop();
  handOver_.Stop();
  exchange_.Stop();
}

}  // namespace apiserver::station
