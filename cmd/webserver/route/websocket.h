#pragma once

#include "algorythm/frontends.h"
#include "webserver/router.h"

namespace route {

// The live notifier connection under /ws.
void WebSocket(webserver::App& app, algorythm::WebSocketClients& hub);

}  // namespace route
