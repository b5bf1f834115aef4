#pragma once
// Building the HTTP application and running it.

#include "station/station.h"
#include "webserver/router.h"
#include "webserver/server.h"

#include <memory>

namespace webserver {

// The application with all its routes, in order of precedence: the REST
// routes, ./public under /public, the WebSocket, and ./www under /. Nothing
// listens yet.
App StartWebServer(station::Station& station);

// Listens on all IPv4 interfaces at the configured port and serves app on
// background threads until the server is stopped. None when listening fails,
// after logging why; the caller ends the process then.
std::unique_ptr<Server> RunWeb(const App& app);

}  // namespace webserver
