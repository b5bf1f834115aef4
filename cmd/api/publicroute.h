#pragma once

#include "http/router.h"

namespace apiserver::api {

// The files of ./public under /public.
void Public(http::App& app);

}  // namespace apiserver::api
