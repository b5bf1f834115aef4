#include "webserver/route/api.h"

#include "webserver/handlers/calibration.h"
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

#include "webserver/gate.h"
#include "webserver/guard.h"
#include "webserver/limits.h"

#include <memory>

namespace route {

// The REST interface, in the table's order, which is also its precedence.
// Each subject's routes stand in a block of their own.
void Api(webserver::App& app, station::Station& station) {
  communicator::Exchange& exchange = station.exchange;
  db::Pool& pool = *station.pool;
  // A handler that works on the station's database.
  auto stored = [&pool](void (*handler)(webserver::Context&, db::Pool&)) {
    return [handler, &pool](webserver::Context& c) { handler(c, pool); };
  };
  // Requests that wait on the core queue briefly; beyond the queue, 503.
  auto core = std::make_shared<webserver::Gate>(webserver::kCoreQueue);
  auto powerOff = std::make_shared<webserver::Gate>(webserver::kPowerOffQueue);

  // Measurements.
  app.Get("/api/mesure/:id?", stored(handlers::GetMesureOrMesures));
  app.Get("/api/mesurecsv/:id?", stored(handlers::GetMesureOrMesuresCSV));
  app.Post("/api/mesure",
           [&pool, &station](webserver::Context& c) { handlers::CreateMesure(c, pool, station.apiStored); });
  app.Put("/api/mesure/:id", stored(handlers::UpdateMesure));
  app.Delete("/api/mesure/:id", stored(handlers::DeleteMesure));
  app.Get("/api/mesuretrigger", webserver::Queued(core, [&station](webserver::Context& c) {
            handlers::ApiMesureTrigger(c, station.exchange, station.scanner);
          }));
  app.Get("/api/mesurelast", stored(handlers::LastMesure));
  auto resends = std::make_shared<webserver::Gate>(webserver::kResendQueue);
  app.Post("/api/mesure/:id/resend", webserver::Queued(resends, [&pool, &station](webserver::Context& c) {
             handlers::ResendMesure(c, pool, station.courier);
           }));
  auto exports = std::make_shared<webserver::Gate>(webserver::kExportsAtOnce);
  app.Get("/api/export.zip", [&pool, exports](webserver::Context& c) { handlers::ExportZip(c, pool, exports); });

  // Network mode.
  app.Get("/api/network/", stored(handlers::GetLastNetworkSettings));
  app.Post("/api/network/", stored(handlers::SetupNetwork));

  // Calibration.
  app.Get("/api/calibration/", stored(handlers::GetCalibrationSettings));
  app.Post("/api/calibration/", webserver::Queued(core, [&pool, &exchange](webserver::Context& c) {
             handlers::SetCalibrationSettings(c, pool, exchange);
           }));
  app.Get("/api/calibrationtrigger",
          webserver::Queued(core, [&exchange](webserver::Context& c) { handlers::AlgorythmCalibration(c, exchange); }));

  // Device configuration.
  app.Get("/api/configuration/", stored(handlers::GetLastConfigurationSettings));
  app.Post("/api/configuration/", stored(handlers::UpdateConfiguration));
  app.Post("/api/setscanneractive/", stored(handlers::SetScannerActive));

  // Version, update and reset.
  app.Get("/api/update/", [&station](webserver::Context& c) { handlers::GetVersion(c, station.version); });
  app.Post("/api/update/", [&station](webserver::Context& c) { handlers::UpdateVersion(c, station); });
  app.Post("/api/reset/", handlers::ResetVersion);

  // Power off.
  app.Get("/api/poweroff/", webserver::Queued(powerOff, [&station](webserver::Context& c) {
            handlers::PowerOff(c, handlers::StationPowerOff(station.exchange, station.timings));
          }));

  // ERP connection.
  app.Get("/api/integration/", stored(handlers::GetIntegrationConfig));
  app.Post("/api/integration/", stored(handlers::SetIntegrationConfig));
  app.Post("/api/integration/test", stored(handlers::TestIntegration));

  // Interface state and settings.
  app.Get("/api/net/:type", stored(handlers::GetNetworkInfo));
  app.Post("/api/net/:type?", stored(handlers::SetNetworkInfo));

  // The description of every route.
  app.Get("/api/openapi.json", handlers::OpenApi);
  // Figures and health for the supervisors' pages.
  app.Get("/api/stats/daily", stored(handlers::GetDailyStats));
  app.Get("/api/status",
          [&station](webserver::Context& c) { handlers::GetStatus(c, *station.pool, station.hub, station.version); });

  // Sessions opened with the station PIN.
  if (webserver::Guard* guard = app.GetGuard())
    app.Post(webserver::kSessionRoute, [guard](webserver::Context& c) { handlers::OpenSession(c, guard->Pin()); });

  (void)app;
}

}  // namespace route
