#pragma once
// GET /metrics: the station's counters and gauges for Prometheus.

#include "base/metrics/registry.h"
#include "http/context.h"
#include "tasks/parts/parts.h"

#include <memory>

namespace apiserver::api {

// Every metric family of the station, each read from where it is kept at
// every scrape.
std::shared_ptr<metrics::Registry> StationMetrics(parts::Parts& station);

void Metrics(http::Context& ctx, const metrics::Registry& registry);

}  // namespace apiserver::api
