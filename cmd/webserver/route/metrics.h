#pragma once
// GET /metrics, for the monitoring of a fleet.

#include "station/station.h"
#include "webserver/router.h"

namespace route {

void Metrics(webserver::App& app, station::Station& station);

}  // namespace route
