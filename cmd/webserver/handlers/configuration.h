#pragma once
// The device configuration REST handlers.

#include "webserver/context.h"

namespace handlers {

void GetLastConfigurationSettings(webserver::Context& ctx);
void UpdateConfiguration(webserver::Context& ctx);
void SetScannerActive(webserver::Context& ctx);

}  // namespace handlers
