#pragma once
// Building the HTTP application and running it.

#include "webserver/router.h"

namespace webserver {

// The application with all its routes, in order of precedence: the REST
// routes, ./public under /public, the WebSocket, and ./www under /. Nothing
// listens yet.
App StartWebServer();

// Listens on all IPv4 interfaces at the configured port and serves app for the
// life of the process. Returns only when listening fails, after logging why.
void RunWeb(const App& app);

}  // namespace webserver
