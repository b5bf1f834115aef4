#include "api/app.h"

#include "api/guard.h"
#include "api/metricsroute.h"
#include "api/publicroute.h"
#include "api/routes.h"
#include "api/websocketroute.h"
#include "base/errors/check.h"
#include "base/logging/log.h"
#include "http/server.h"

#include <memory>
#include <string>

namespace apiserver::api {

http::App StartWebServer(parts::Parts& station) {
  http::App app;
  const settings::WebserverGroup& web = station.config.Webserver;
  app.SetGuard(std::make_shared<Guard>(SystemHostName(), web.AllowedHosts, web.StationPin));
  api::Api(app, station);
  api::Metrics(app, station);
  api::Public(app);
  api::WebSocket(app, station.hub);
  app.Static("/", "./www");
  return app;
}

std::unique_ptr<http::Server> RunWeb(const http::App& app, std::int64_t port) {
  auto server = std::make_unique<http::Server>(app);
  if (auto listening = server->Listen("0.0.0.0", port); !listening) {
    errors::CheckError(listening, errors::kErrorRunWebServer);
    return nullptr;
  }
  logging::Println("HTTP server listening on", "0.0.0.0:" + std::to_string(server->Port()));
  server->Start();
  return server;
}

}  // namespace apiserver::api
