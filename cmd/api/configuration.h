#pragma once
// The device configuration REST handlers.

#include "http/context.h"
#include "store/db/pool.h"
#include "tasks/livesettings/livesettings.h"

#include <string_view>

namespace apiserver::api {

// timeLayout: the TimeFormat setting, in which the station's clock is told.
void GetLastConfigurationSettings(http::Context& ctx, db::Pool& pool, std::string_view timeLayout);
// timeLayout: the only layout a time in the request may have. What is stored
// reaches live.
void UpdateConfiguration(http::Context& ctx, db::Pool& pool, livesettings::LiveSettings& live,
                         std::string_view timeLayout);
// timeLayout: for the default configuration when none can be read. What is
// stored reaches live.
void SetScannerActive(http::Context& ctx, db::Pool& pool, livesettings::LiveSettings& live,
                      std::string_view timeLayout);

}  // namespace apiserver::api
