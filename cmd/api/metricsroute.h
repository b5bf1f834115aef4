#pragma once
// GET /metrics, for the monitoring of a fleet.

#include "http/router.h"
#include "station/station.h"

namespace apiserver::api {

void Metrics(http::App& app, station::Station& station);

}  // namespace apiserver::api
