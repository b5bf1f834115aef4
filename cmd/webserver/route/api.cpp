#include "webserver/route/api.h"

#include "webserver/handlers/calibration.h"
#include "webserver/handlers/changes.h"
#include "webserver/handlers/configuration.h"
#include "webserver/handlers/export.h"
#include "webserver/handlers/history.h"
#include "webserver/handlers/integration.h"
#include "webserver/handlers/integrationtest.h"
#include "webserver/handlers/mesure.h"
#include "webserver/handlers/net.h"
#include "webserver/handlers/network.h"
#include "webserver/handlers/openapi.h"
#include "webserver/handlers/powercontroll.h"
#include "webserver/handlers/session.h"
#include "webserver/handlers/status.h"
#include "webserver/handlers/update.h"

#include "models/calibration/calibration.h"
#include "models/configuration/configuration.h"
#include "models/integration/soapauthdata.h"
#include "models/jsonmodels/jsonmodels.h"
#include "models/net/eth.h"
#include "models/network/network.h"
#include "models/record/json.h"
#include "models/version/version.h"
#include "webserver/audited.h"
#include "webserver/gate.h"
#include "webserver/guard.h"
#include "webserver/limits.h"

#include <memory>
#include <optional>

namespace route {

namespace {

// The calibration as stored.
std::optional<calibration::Calibration> currentCalibration(db::Pool& pool) {
  auto last = calibration::Last(pool);
  if (!last) return std::nullopt;
  return *last;
}

// Whether the core confirmed that it calibrated itself.
bool coreConfirmed(const webserver::Context& c) {
  jsonmodels::ResponseStatus status;
  return webserver::Succeeded(c) && record::FromJson(c.reply, status) && status.STATUS;
}

}  // namespace

// The REST interface, in the table's order, which is also its precedence.
// Each subject's routes stand in a block of their own.
void Api(webserver::App& app, station::Station& station) {
  communicator::Exchange& exchange = station.exchange;
  db::Pool& pool = *station.pool;
  const settings::TomlAppConfig& config = station.config;
  const std::string& timeLayout = config.Webserver.TimeFormat;
  // A handler that works on the station's database.
  auto stored = [&pool](void (*handler)(webserver::Context&, db::Pool&)) {
    return [handler, &pool](webserver::Context& c) { handler(c, pool); };
  };
  // Requests that wait on the core queue briefly; beyond the queue, 503.
  auto core = std::make_shared<webserver::Gate>(webserver::kCoreQueue);
  auto powerOff = std::make_shared<webserver::Gate>(webserver::kPowerOffQueue);
  // Every change of the settings, the update, the reset and the power off
  // leave a row in the audit trail; the running version is what an update or
  // a reset starts from.
  auto calibrationNow = [&pool] { return currentCalibration(pool); };
  auto runningVersion = [&station] {
    return record::ToJson(version::Version{.BackendVersion = station.version, .CoreVersion = "Unknown"});
  };

  // Measurements.
  app.Get("/api/mesure/:id?", stored(handlers::GetMesureOrMesures));
  app.Get("/api/mesurecsv/:id?",
          [&pool, &config](webserver::Context& c) { handlers::GetMesureOrMesuresCSV(c, pool, config); });
  app.Post("/api/mesure", [&pool, &config, &station](webserver::Context& c) {
    handlers::CreateMesure(
        c, pool, config.Webserver, config.Database.MesurementHistorySize, station.apiStored,
        {.taken = station.onDemand, .courier = station.courier, .deliveryWait = station.timings.deliveryWait});
  });
  app.Put("/api/mesure/:id", stored(handlers::UpdateMesure));
  app.Delete("/api/mesure/:id", stored(handlers::DeleteMesure));
  app.Get("/api/mesuretrigger", webserver::Queued(core, [&station](webserver::Context& c) {
            handlers::ApiMesureTrigger(c, station.exchange, station.scanner, station.config.Webserver,
                                       {.attempts = station.timings.photoAttempts, .pause = station.timings.photoPause},
                                       station.notifierCounts.photosNotWhole, station.onDemand);
          }));
  app.Get("/api/mesurelast", stored(handlers::LastMesure));
  auto resends = std::make_shared<webserver::Gate>(webserver::kResendQueue);
  app.Post("/api/mesure/:id/resend", webserver::Queued(resends, [&pool, &station](webserver::Context& c) {
             handlers::ResendMesure(c, pool, station.courier);
           }));
  auto exports = std::make_shared<webserver::Gate>(webserver::kExportsAtOnce);
  app.Get("/api/export.zip", [&pool, &config, exports](webserver::Context& c) {
    handlers::ExportZip(c, pool, config.Webserver, config.Database, exports);
  });

  // Network mode.
  app.Get("/api/network/", stored(handlers::GetLastNetworkSettings));
  app.Post("/api/network/",
           webserver::Audited(pool, webserver::LastStored<network::Network>(pool), stored(handlers::SetupNetwork)));

  // Calibration.
  app.Get("/api/calibration/", stored(handlers::GetCalibrationSettings));
  app.Post("/api/calibration/",
           webserver::Queued(core, webserver::Audited<calibration::Calibration>(
                                       pool, calibrationNow, [&pool, &exchange, &timeLayout](webserver::Context& c) {
                                         handlers::SetCalibrationSettings(c, pool, exchange, timeLayout);
                                       })));
  // Calibrating is kept once the core confirms it.
  auto calibrate = [&exchange](webserver::Context& c) { handlers::AlgorythmCalibration(c, exchange); };
  app.Get("/api/calibrationtrigger",
          webserver::Queued(core, webserver::AuditedAction(pool, nullptr, calibrate, coreConfirmed)));

  // Device configuration.
  app.Get("/api/configuration/",
          [&pool, &timeLayout](webserver::Context& c) { handlers::GetLastConfigurationSettings(c, pool, timeLayout); });
  auto configurationNow = webserver::LastStored<configuration::Configuration>(pool);
  app.Post("/api/configuration/",
           webserver::Audited(pool, configurationNow, [&pool, &timeLayout](webserver::Context& c) {
             handlers::UpdateConfiguration(c, pool, timeLayout);
           }));
  app.Post("/api/setscanneractive/",
           webserver::Audited(pool, configurationNow, [&pool, &timeLayout](webserver::Context& c) {
             handlers::SetScannerActive(c, pool, timeLayout);
           }));

  // Version, update and reset.
  app.Get("/api/update/", [&station](webserver::Context& c) { handlers::GetVersion(c, station.version); });
  // An update downloads for many seconds: one at a time.
  auto updates = std::make_shared<webserver::Gate>(webserver::kUpdatesAtOnce);
  app.Post("/api/update/",
           webserver::Queued(updates, webserver::AuditedAction(pool, runningVersion, [&station](webserver::Context& c) {
                               handlers::UpdateVersion(c, station);
                             })));
  app.Post("/api/reset/", webserver::AuditedAction(pool, runningVersion, handlers::ResetVersion));

  // Power off. Once the station is off nothing can be written: the power off
  // is kept when it is asked for.
  app.Get("/api/poweroff/",
          webserver::Queued(powerOff, webserver::AuditedBeforehand(pool, [&station](webserver::Context& c) {
                              handlers::PowerOff(c, handlers::StationPowerOff(station.exchange, station.timings));
                            })));

  // ERP connection.
  const settings::OneSIntegrationGroup& erp = config.OneSIntegration;
  // A handler that works on the station's database and the settings file's ERP defaults.
  auto withErp = [&pool, &erp](void (*handler)(webserver::Context&, db::Pool&, const settings::OneSIntegrationGroup&)) {
    return [handler, &pool, &erp](webserver::Context& c) { handler(c, pool, erp); };
  };
  app.Get("/api/integration/", withErp(handlers::GetIntegrationConfig));
  app.Post("/api/integration/",
           webserver::Audited<integration::SOAPAuthData>(
               pool, [&pool, &erp] { return std::optional(integration::NewConnection(pool, erp)); },
               withErp(handlers::SetIntegrationConfig)));
  // A test may wait on a server for seconds: one at a time. Each one is kept
  // in the audit trail with what it tried, as it reaches out for the station.
  auto erpTests = std::make_shared<webserver::Gate>(webserver::kErpTestsAtOnce);
  app.Post("/api/integration/test",
           webserver::Queued(erpTests, [&pool, test = withErp(handlers::TestIntegration)](webserver::Context& c) {
             test(c);
             if (webserver::Succeeded(c)) webserver::RecordChange(pool, c, {}, c.reply, {});
           }));

  // Interface state and settings.
  app.Get("/api/net/:type", stored(handlers::GetNetworkInfo));
  // Each interface keeps its own settings, so the type chooses what is compared.
  auto setNet = [&pool, &nmcli = config.System.NmcliPath](webserver::Context& c) {
    handlers::SetNetworkInfo(c, pool, nmcli);
  };
  app.Post("/api/net/:type?", [setEth = webserver::Audited(pool, webserver::LastStored<net::Eth>(pool), setNet),
                               setWifi = webserver::Audited(pool, webserver::LastStored<net::Wifi>(pool), setNet),
                               other = setNet](webserver::Context& c) {
    std::string_view type = c.Param("type");
    if (type == "eth") return setEth(c);
    if (type == "wifi") return setWifi(c);
    other(c);
  });

  // The description of every route.
  app.Get("/api/openapi.json", handlers::OpenApi);
  // Figures and health for the supervisors' pages.
  app.Get("/api/stats/daily", stored(handlers::GetDailyStats));
  // The audit trail.
  app.Get("/api/changes", stored(handlers::GetChanges));
  app.Get("/api/status", [&station](webserver::Context& c) {
    handlers::GetStatus(c, *station.pool, station.hub, station.courier, station.version, station.config.Webserver,
                        station.config.Database.DbFile);
  });

  // Sessions opened with the station PIN.
  if (webserver::Guard* guard = app.GetGuard())
    app.Post(webserver::kSessionRoute, [guard](webserver::Context& c) { handlers::OpenSession(c, guard->Pin()); });

  (void)app;
}

}  // namespace route
