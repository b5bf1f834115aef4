#pragma once
// Building the HTTP application and running it.

#include "station/station.h"
#include "webserver/router.h"
#include "webserver/server.h"

#include <cstdint>
#include <memory>

namespace webserver {

// The application with all its routes, in order of precedence: the REST
// routes, ./public under /public, the WebSocket, and ./www under /, guarded as
// the station's web settings say. Nothing listens yet.
App StartWebServer(station::Station& station);

// Listens on all IPv4 interfaces at port (the Port setting) and serves app on
// background threads until the server is stopped. None when listening fails,
// after logging why; the caller ends the process then.
std::unique_ptr<Server> RunWeb(const App& app, std::int64_t port);

}  // namespace webserver
