#pragma once
// GET /metrics, for the monitoring of a fleet.

#include "http/router.h"
#include "tasks/parts/parts.h"

namespace apiserver::api {

void Metrics(http::App& app, parts::Parts& station);

}  // namespace apiserver::api
