#pragma once

#include "http/router.h"
#include "tasks/hub/hub.h"

namespace apiserver::api {

// The live notifier connection under /ws.
void WebSocket(http::App& app, hub::Hub& hub);

}  // namespace apiserver::api
