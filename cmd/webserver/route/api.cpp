#include "webserver/route/api.h"

#include "webserver/handlers/calibration.h"
#include "webserver/handlers/configuration.h"
#include "webserver/handlers/history.h"
#include "webserver/handlers/integration.h"
#include "webserver/handlers/integrationtest.h"
#include "webserver/handlers/mesure.h"
#include "webserver/handlers/net.h"
#include "webserver/handlers/network.h"
#include "webserver/handlers/powercontroll.h"
#include "webserver/handlers/session.h"
#include "webserver/handlers/status.h"
#include "webserver/handlers/update.h"

#include "webserver/gate.h"
#include "webserver/guard.h"
#include "webserver/limits.h"

#include <memory>

namespace route {

// The REST interface, in the table's order, which is also its precedence.
// Each subject's routes stand in a block of their own.
void Api(webserver::App& app, station::Station& station) {
  communicator::Exchange& exchange = station.exchange;
  // Requests that wait on the core queue briefly; beyond the queue, 503.
  auto core = std::make_shared<webserver::Gate>(webserver::kCoreQueue);
  auto powerOff = std::make_shared<webserver::Gate>(webserver::kPowerOffQueue);

  // Measurements.
  app.Get("/api/mesure/:id?", handlers::GetMesureOrMesures);
  app.Get("/api/mesurecsv/:id?", handlers::GetMesureOrMesuresCSV);
  app.Post("/api/mesure", handlers::CreateMesure);
  app.Put("/api/mesure/:id", handlers::UpdateMesure);
  app.Delete("/api/mesure/:id", handlers::DeleteMesure);
  app.Get("/api/mesuretrigger", webserver::Queued(core, [&station](webserver::Context& c) {
            handlers::ApiMesureTrigger(c, station.exchange, station.scanner);
          }));
  app.Get("/api/mesurelast", handlers::LastMesure);

  // Network mode.
  app.Get("/api/network/", handlers::GetLastNetworkSettings);
  app.Post("/api/network/", handlers::SetupNetwork);

  // Calibration.
  app.Get("/api/calibration/", handlers::GetCalibrationSettings);
  app.Post("/api/calibration/", webserver::Queued(core, [&exchange](webserver::Context& c) {
             handlers::SetCalibrationSettings(c, exchange);
           }));
  app.Get("/api/calibrationtrigger",
          webserver::Queued(core, [&exchange](webserver::Context& c) { handlers::AlgorythmCalibration(c, exchange); }));

  // Device configuration.
  app.Get("/api/configuration/", handlers::GetLastConfigurationSettings);
  app.Post("/api/configuration/", handlers::UpdateConfiguration);
  app.Post("/api/setscanneractive/", handlers::SetScannerActive);

  // Version, update and reset.
  app.Get("/api/update/", [&station](webserver::Context& c) { handlers::GetVersion(c, station.version); });
  app.Post("/api/update/", [&station](webserver::Context& c) { handlers::UpdateVersion(c, station); });
  app.Post("/api/reset/", handlers::ResetVersion);

  // Power off.
  app.Get("/api/poweroff/", webserver::Queued(powerOff, [&station](webserver::Context& c) {
            handlers::PowerOff(c, handlers::StationPowerOff(station.exchange, station.timings));
          }));

  // ERP connection.
  app.Get("/api/integration/", handlers::GetIntegrationConfig);
  app.Post("/api/integration/", handlers::SetIntegrationConfig);
  app.Post("/api/integration/test", handlers::TestIntegration);

  // Interface state and settings.
  app.Get("/api/net/:type", handlers::GetNetworkInfo);
  app.Post("/api/net/:type?", handlers::SetNetworkInfo);

  // Figures and health for the supervisors' pages.
  app.Get("/api/stats/daily", handlers::GetDailyStats);
  app.Get("/api/status", [&station](webserver::Context& c) { handlers::GetStatus(c, station.hub, station.version); });

  // Sessions opened with the station PIN.
  if (webserver::Guard* guard = app.GetGuard())
    app.Post(webserver::kSessionRoute, [guard](webserver::Context& c) { handlers::OpenSession(c, guard->Pin()); });

  (void)app;
}

}  // namespace route
