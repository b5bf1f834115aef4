#pragma once
// GET /metrics: the station's counters and gauges for Prometheus.

#include "metrics/registry.h"
#include "station/station.h"
#include "webserver/context.h"

#include <memory>

namespace handlers {

// Every metric family of the station, each read from where it is kept at
// every scrape.
std::shared_ptr<metrics::Registry> StationMetrics(station::Station& station);

void Metrics(webserver::Context& ctx, const metrics::Registry& registry);

}  // namespace handlers
