#pragma once

#include "webserver/router.h"

namespace route {

// The files of ./public under /public.
void Public(webserver::App& app);

}  // namespace route
