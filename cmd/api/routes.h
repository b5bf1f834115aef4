#pragma once

#include "http/router.h"
#include "tasks/parts/parts.h"

namespace apiserver::api {

// The REST interface under /api.
void Api(http::App& app, parts::Parts& station);

}  // namespace apiserver::api
