/*
 * Builds the registry once and serves it on /metrics, the handler's shared pointer keeping it
 * alive.
 */
#include "api/metricsroute.h"

#include "api/metrics.h"

namespace apiserver::api {

void Metrics(http::App& app, parts::Parts& station) {
  auto registry = api::StationMetrics(station);
  app.Get("/metrics", [registry](http::Context& c) { api::Metrics(c, *registry); });
}

}  // namespace apiserver::api
