#include "webserver/route/api.h"

#include "webserver/handlers/integration.h"

namespace route {

// The REST interface, in the table's order, which is also its precedence.
// Each subject's routes stand in a block of their own.
void Api(webserver::App& app) {
  // Measurements.

  // Network mode.

  // Calibration.

  // Device configuration.

  // Version, update and reset.

  // Power off.

  // ERP connection.
  app.Get("/api/integration/", handlers::GetIntegrationConfig);
  app.Post("/api/integration/", handlers::SetIntegrationConfig);

  // Interface state and settings.

  (void)app;
}

}  // namespace route
