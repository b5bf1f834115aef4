#pragma once
// The device configuration REST handlers.

#include "db/initdb/pool.h"
#include "webserver/context.h"

#include <string_view>

namespace handlers {

// timeLayout: the TimeFormat setting, in which the station's clock is told.
void GetLastConfigurationSettings(webserver::Context& ctx, db::Pool& pool, std::string_view timeLayout);
// timeLayout: the only layout a time in the request may have.
void UpdateConfiguration(webserver::Context& ctx, db::Pool& pool, std::string_view timeLayout);
// timeLayout: for the default configuration when none can be read.
void SetScannerActive(webserver::Context& ctx, db::Pool& pool, std::string_view timeLayout);

}  // namespace handlers
