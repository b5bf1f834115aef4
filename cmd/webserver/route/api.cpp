#include "webserver/route/api.h"

namespace route {

void Api(webserver::App& app) {
  // Each subject's handlers register here as they land, in the table's order,
  // which is also their precedence, e.g.
  //   app.Get("/api/mesure/:id?", handlers::GetMesureOrMesures);
  (void)app;
}

}  // namespace route
