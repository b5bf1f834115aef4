#pragma once
// Building the HTTP application and running it.

#include "http/router.h"
#include "http/server.h"
#include "tasks/parts/parts.h"

#include <cstdint>
#include <memory>

namespace apiserver::api {

// The application with all its routes, in order of precedence: the REST
// routes, ./public under /public, the WebSocket, and ./www under /, guarded as
// the station's web settings say. Nothing listens yet.
http::App StartWebServer(parts::Parts& station);

// Listens on all IPv4 interfaces at port (the Port setting) and serves app on
// background threads until the server is stopped. None when listening fails,
// after logging why; the caller ends the process then.
std::unique_ptr<http::Server> RunWeb(const http::App& app, std::int64_t port);

}  // namespace apiserver::api
