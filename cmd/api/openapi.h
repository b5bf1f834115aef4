#pragma once
// GET /api/openapi.json: the description of every route.

#include "http/context.h"

namespace apiserver::api {

void OpenApi(http::Context& ctx);

}  // namespace apiserver::api
