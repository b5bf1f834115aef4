#include "api/routes.h"

#include "api/calibration.h"
#include "api/changes.h"
#include "api/configuration.h"
#include "api/export.h"
#include "api/history.h"
#include "api/integration.h"
#include "api/integrationtest.h"
#include "api/measurement.h"
#include "api/network.h"
#include "api/networkmode.h"
#include "api/openapi.h"
#include "api/power.h"
#include "api/session.h"
#include "api/status.h"
#include "api/update.h"

#include "api/audited.h"
#include "api/gate.h"
#include "api/guard.h"
#include "base/record/json.h"
#include "domain/calibration/calibration.h"
#include "domain/configuration/configuration.h"
#include "domain/corefiles/messages.h"
#include "domain/erp/soapauthdata.h"
#include "domain/network/eth.h"
#include "domain/network/mode.h"
#include "domain/version/version.h"
#include "http/limits.h"

#include <memory>
#include <optional>

namespace apiserver::api {

namespace {

// The calibration as stored.
std::optional<calibration::Calibration> currentCalibration(db::Pool& pool) {
  auto last = calibration::Last(pool);
  if (!last) return std::nullopt;
  return *last;
}

// Whether the core confirmed that it calibrated itself.
bool coreConfirmed(const http::Context& c) {
  corefiles::ResponseStatus status;
  return api::Succeeded(c) && record::FromJson(c.reply, status) && status.STATUS;
}

}  // namespace

// The REST interface, in the table's order, which is also its precedence.
// Each subject's routes stand in a block of their own.
void Api(http::App& app, parts::Parts& station) {
  core::Exchange& exchange = station.exchange;
  db::Pool& pool = station.pool;
  const settings::TomlAppConfig& config = station.config;
  livesettings::LiveSettings& live = station.live;
  const std::string& timeLayout = config.Webserver.TimeFormat;
  // A handler that works on the station's database.
  auto stored = [&pool](void (*handler)(http::Context&, db::Pool&)) {
    return [handler, &pool](http::Context& c) { handler(c, pool); };
  };
  // Requests that wait on the core queue briefly; beyond the queue, 503.
  auto core = std::make_shared<api::Gate>(http::kCoreQueue);
  auto powerOff = std::make_shared<api::Gate>(http::kPowerOffQueue);
  // Every change of the settings, the update, the reset and the power off
  // leave a row in the audit trail; the running version is what an update or
  // a reset starts from.
  auto calibrationNow = [&pool] { return currentCalibration(pool); };
  auto runningVersion = [&station] {
    return record::ToJson(version::Version{.BackendVersion = station.version, .CoreVersion = "Unknown"});
  };

  // Measurements.
  app.Get("/api/mesure/:id?", stored(api::GetMeasureOrMeasures));
  app.Get("/api/mesurecsv/:id?", [&pool, &config, &station](http::Context& c) {
    api::GetMeasureOrMeasuresCSV(c, pool, config, station.csvExport);
  });
  app.Post("/api/mesure", [&pool, &config, &station](http::Context& c) {
    api::CreateMeasure(
        c, pool, station.photos, config.Webserver, config.Database.MeasurementHistorySize, station.apiStored,
        {.taken = station.onDemand, .courier = station.courier, .deliveryWait = station.timings.deliveryWait});
  });
  app.Put("/api/mesure/:id", stored(api::UpdateMeasure));
  app.Delete("/api/mesure/:id", stored(api::DeleteMeasure));
  app.Get("/api/mesuretrigger", api::Queued(core, [&station](http::Context& c) {
            api::ApiMeasureTrigger(c, station.exchange, station.scanner, station.photos, station.config.Webserver,
                                   {.attempts = station.timings.photoAttempts, .pause = station.timings.photoPause},
                                   station.notifierCounts.photosNotWhole, station.onDemand);
          }));
  app.Get("/api/mesurelast", stored(api::LastMeasure));
  auto resends = std::make_shared<api::Gate>(http::kResendQueue);
  app.Post("/api/mesure/:id/resend",
           api::Queued(resends, [&pool, &station](http::Context& c) { api::ResendMeasure(c, pool, station.courier); }));
  auto exports = std::make_shared<api::Gate>(http::kExportsAtOnce);
  app.Get("/api/export.zip", [&pool, &config, exports](http::Context& c) {
    api::ExportZip(c, pool, config.Webserver, config.Database, exports);
  });

  // Network mode.
  app.Get("/api/network/", stored(api::GetLastNetworkSettings));
  app.Post("/api/network/", api::Audited(pool, api::LastStored<network::Network>(pool), stored(api::SetupNetwork)));

  // Calibration.
  app.Get("/api/calibration/", stored(api::GetCalibrationSettings));
  app.Post("/api/calibration/",
           api::Queued(core, api::Audited<calibration::Calibration>(
                                 pool, calibrationNow, [&pool, &exchange, &live, &timeLayout](http::Context& c) {
                                   api::SetCalibrationSettings(c, pool, exchange, live, timeLayout);
                                 })));
  // Calibrating is kept once the core confirms it.
  auto calibrate = [&exchange](http::Context& c) { api::AlgorithmCalibration(c, exchange); };
  app.Get("/api/calibrationtrigger", api::Queued(core, api::AuditedAction(pool, nullptr, calibrate, coreConfirmed)));

  // Device configuration.
  app.Get("/api/configuration/",
          [&pool, &timeLayout](http::Context& c) { api::GetLastConfigurationSettings(c, pool, timeLayout); });
  auto configurationNow = api::LastStored<configuration::Configuration>(pool);
  app.Post("/api/configuration/", api::Audited(pool, configurationNow, [&pool, &live, &timeLayout](http::Context& c) {
             api::UpdateConfiguration(c, pool, live, timeLayout);
           }));
  app.Post("/api/setscanneractive/",
           api::Audited(pool, configurationNow, [&pool, &live, &timeLayout](http::Context& c) {
             api::SetScannerActive(c, pool, live, timeLayout);
           }));

  // Version, update and reset.
  app.Get("/api/update/", [&station](http::Context& c) { api::GetVersion(c, station.version); });
  // An update downloads for many seconds: one at a time.
  auto updates = std::make_shared<api::Gate>(http::kUpdatesAtOnce);
  app.Post("/api/update/", api::Queued(updates, api::AuditedAction(pool, runningVersion, [&station](http::Context& c) {
                                         api::UpdateVersion(c, station);
                                       })));
  app.Post("/api/reset/", api::AuditedAction(pool, runningVersion, api::ResetVersion));

  // Power off. Once the station is off nothing can be written: the power off
  // is kept when it is asked for.
  app.Get("/api/poweroff/", api::Queued(powerOff, api::AuditedBeforehand(pool, [&station](http::Context& c) {
                                          api::PowerOff(c, api::StationPowerOff(station.exchange, station.timings));
                                        })));

  // ERP connection.
  app.Get("/api/integration/", [&live](http::Context& c) { api::GetIntegrationConfig(c, live); });
  app.Post("/api/integration/", api::Audited<erp::SOAPAuthData>(
                                    pool, [&live] { return std::optional(*live.Erp()); },
                                    [&pool, &live](http::Context& c) { api::SetIntegrationConfig(c, pool, live); }));
  // A test may wait on a server for seconds: one at a time. Each one is kept
  // in the audit trail with what it tried, as it reaches out for the station.
  auto erpTests = std::make_shared<api::Gate>(http::kErpTestsAtOnce);
  app.Post("/api/integration/test", api::Queued(erpTests, [&pool, &live, &station](http::Context& c) {
             api::TestIntegration(c, station.http, live);
             if (api::Succeeded(c)) api::RecordChange(pool, c, {}, c.reply, {});
           }));

  // Interface state and settings.
  app.Get("/api/net/:type", stored(api::GetNetworkInfo));
  // Each interface keeps its own settings, so the type chooses what is compared.
  auto setNet = [&pool, &nmcli = config.System.NmcliPath](http::Context& c) { api::SetNetworkInfo(c, pool, nmcli); };
  app.Post("/api/net/:type?", [setEth = api::Audited(pool, api::LastStored<network::Eth>(pool), setNet),
                               setWifi = api::Audited(pool, api::LastStored<network::Wifi>(pool), setNet),
                               other = setNet](http::Context& c) {
    std::string_view type = c.Param("type");
    if (type == "eth") return setEth(c);
    if (type == "wifi") return setWifi(c);
    other(c);
  });

  // The description of every route.
  app.Get("/api/openapi.json", api::OpenApi);
  // Figures and health for the supervisors' pages.
  app.Get("/api/stats/daily", stored(api::GetDailyStats));
  // The audit trail.
  app.Get("/api/changes", stored(api::GetChanges));
  app.Get("/api/status", [&station](http::Context& c) {
    api::GetStatus(c, station.pool, station.hub, station.courier, station.version, station.config.Webserver,
                   station.config.Database.DbFile);
  });

  // Sessions opened with the station PIN.
  if (api::Guard* guard = app.GetGuard())
    app.Post(api::kSessionRoute, [guard](http::Context& c) { api::OpenSession(c, guard->Pin()); });

  (void)app;
}

}  // namespace apiserver::api
