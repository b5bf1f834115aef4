#pragma once

#include "station/station.h"
#include "webserver/router.h"

namespace route {

// The REST interface under /api.
void Api(webserver::App& app, station::Station& station);

}  // namespace route
