#pragma once
// GET /api/openapi.json: the description of every route.

#include "webserver/context.h"

namespace handlers {

void OpenApi(webserver::Context& ctx);

}  // namespace handlers
