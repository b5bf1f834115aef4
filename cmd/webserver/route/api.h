#pragma once

#include "webserver/router.h"

namespace route {

// The REST interface under /api.
void Api(webserver::App& app);

}  // namespace route
