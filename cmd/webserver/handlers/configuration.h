#pragma once
// The device configuration REST handlers.

#include "db/initdb/pool.h"
#include "webserver/context.h"

namespace handlers {

void GetLastConfigurationSettings(webserver::Context& ctx, db::Pool& pool);
void UpdateConfiguration(webserver::Context& ctx, db::Pool& pool);
void SetScannerActive(webserver::Context& ctx, db::Pool& pool);

}  // namespace handlers
