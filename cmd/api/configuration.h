#pragma once
// The device configuration REST handlers.

#include "http/context.h"
#include "store/db/pool.h"

#include <string_view>

namespace apiserver::api {

// timeLayout: the TimeFormat setting, in which the station's clock is told.
void GetLastConfigurationSettings(http::Context& ctx, db::Pool& pool, std::string_view timeLayout);
// timeLayout: the only layout a time in the request may have.
void UpdateConfiguration(http::Context& ctx, db::Pool& pool, std::string_view timeLayout);
// timeLayout: for the default configuration when none can be read.
void SetScannerActive(http::Context& ctx, db::Pool& pool, std::string_view timeLayout);

}  // namespace apiserver::api
