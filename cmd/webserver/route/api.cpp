#include "webserver/route/api.h"

#include "webserver/handlers/calibration.h"
#include "webserver/handlers/configuration.h"
#include "webserver/handlers/integration.h"
#include "webserver/handlers/mesure.h"
#include "webserver/handlers/net.h"
#include "webserver/handlers/network.h"
#include "webserver/handlers/powercontroll.h"
#include "webserver/handlers/update.h"

namespace route {

// The REST interface, in the table's order, which is also its precedence.
// Each subject's routes stand in a block of their own.
void Api(webserver::App& app) {
  // Measurements.
  app.Get("/api/mesure/:id?", handlers::GetMesureOrMesures);
  app.Get("/api/mesurecsv/:id?", handlers::GetMesureOrMesuresCSV);
  app.Post("/api/mesure", handlers::CreateMesure);
  app.Put("/api/mesure/:id", handlers::UpdateMesure);
  app.Delete("/api/mesure/:id", handlers::DeleteMesure);
  app.Get("/api/mesuretrigger", handlers::ApiMesureTrigger);
  app.Get("/api/mesurelast", handlers::LastMesure);

  // Network mode.
  app.Get("/api/network/", handlers::GetLastNetworkSettings);
  app.Post("/api/network/", handlers::SetupNetwork);

  // Calibration.
  app.Get("/api/calibration/", handlers::GetCalibrationSettings);
  app.Post("/api/calibration/", handlers::SetCalibrationSettings);
  app.Get("/api/calibrationtrigger", handlers::AlgorythmCalibration);

  // Device configuration.
  app.Get("/api/configuration/", handlers::GetLastConfigurationSettings);
  app.Post("/api/configuration/", handlers::UpdateConfiguration);
  app.Post("/api/setscanneractive/", handlers::SetScannerActive);

  // Version, update and reset.
  app.Get("/api/update/", handlers::GetVersion);
  app.Post("/api/update/", handlers::UpdateVersion);
  app.Post("/api/reset/", handlers::ResetVersion);

  // Power off.
  app.Get("/api/poweroff/", [](webserver::Context& c) { handlers::PowerOff(c); });

  // ERP connection.
  app.Get("/api/integration/", handlers::GetIntegrationConfig);
  app.Post("/api/integration/", handlers::SetIntegrationConfig);

  // Interface state and settings.
  app.Get("/api/net/:type", handlers::GetNetworkInfo);
  app.Post("/api/net/:type?", handlers::SetNetworkInfo);

  (void)app;
}

}  // namespace route
