#pragma once

#include "http/router.h"
#include "station/station.h"

namespace apiserver::api {

// The REST interface under /api.
void Api(http::App& app, station::Station& station);

}  // namespace apiserver::api
