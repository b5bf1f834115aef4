#pragma once

#include "webserver/router.h"

namespace route {

// The live notifier connection under /ws.
void WebSocket(webserver::App& app);

}  // namespace route
