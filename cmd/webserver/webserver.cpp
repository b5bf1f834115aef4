/*
 * Assembles the application, then listens and serves it. Routes take precedence in the order they
 * are added, so the order of calls decides which one answers.
 */
#include "webserver/webserver.h"

#include "errorsCheck/check.h"
#include "logging/log.h"
#include "webserver/guard.h"
#include "webserver/route/api.h"
#include "webserver/route/metrics.h"
#include "webserver/route/public.h"
#include "webserver/route/websocket.h"
#include "webserver/server.h"

#include <memory>
#include <string>

namespace webserver {

App StartWebServer(station::Station& station) {
  App app;
  const settings::WebserverGroup& web = station.config.Webserver;
  // Must come before route::Api, which adds the session route only if the app already has a guard.
  app.SetGuard(std::make_shared<Guard>(SystemHostName(), web.AllowedHosts, web.StationPin));
  route::Api(app, station);
  route::Metrics(app, station);
  route::Public(app);
  route::WebSocket(app, station.hub);
  // Stays last: / covers every path, so an earlier place would put files ahead of the routes
  // above.
  app.Static("/", "./www");
  return app;
}

std::unique_ptr<Server> RunWeb(const App& app, std::int64_t port) {
  auto server = std::make_unique<Server>(app);
  if (auto listening = server->Listen("0.0.0.0", port); !listening) {
    errorsCheck::CheckError(listening, errorsCheck::kErrorRunWebServer);
    return nullptr;
  }
  logging::Println("HTTP server listening on", "0.0.0.0:" + std::to_string(server->Port()));
  server->Start();
  return server;
}

}  // namespace webserver
