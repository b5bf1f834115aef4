/*
 * Builds the metrics registry once, at registration; each GET /metrics request then reads that
 * same one.
 */
#include "webserver/route/metrics.h"

#include "webserver/handlers/metrics.h"

namespace route {

void Metrics(webserver::App& app, station::Station& station) {
  auto registry = handlers::StationMetrics(station);
  app.Get("/metrics", [registry](webserver::Context& c) { handlers::Metrics(c, *registry); });
}

}  // namespace route
