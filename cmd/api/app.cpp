/*
 * Assembles the station's HTTP application and starts a server on it. StartWebServer installs the
 * guard as the check on requests, then registers routes and static folders against the parts in
 * station. Handlers hold references to those parts and to the configured time layout, so station
 * must outlive the returned app. RunWeb binds the port first and starts serving only once that has
 * succeeded.
 */
#include "api/app.h"

#include "api/gate.h"
#include "api/guard.h"
#include "api/routes.h"
#include "base/errors/check.h"
#include "base/logging/log.h"
#include "http/limits.h"
#include "http/server.h"

#include <memory>
#include <string>

namespace apiserver::api {

http::App StartWebServer(parts::Parts& station) {
  http::App app;
  const settings::TomlAppConfig& config = station.config;
  db::Pool& pool = station.pool;
  const std::string& timeLayout = config.Webserver.TimeFormat;
  auto guard = std::make_shared<Guard>(SystemHostName(), config.Webserver.AllowedHosts, config.Webserver.StationPin);
  // The lambda shares ownership, so the guard lives on after this function returns.
  // RegisterSession gets the same object, hence the same PIN tries and sessions.
  app.SetCheck([guard](const http::RequestHead& head) { return guard->Check(FactsOf(head), head.peer); });
  // Requests that wait on the core queue briefly; beyond the queue, 503.
  auto core = std::make_shared<Gate>(http::kCoreQueue);

  // The table's order is also its precedence.
  RegisterMeasurement(app, station, core);
  RegisterExport(app, pool, config);
  RegisterNetworkMode(app, pool);
  RegisterCalibration(app, pool, station.exchange, station.live, timeLayout, core);
  RegisterConfiguration(app, pool, station.live, timeLayout);
  RegisterUpdate(app, station);
  RegisterPowerOff(app, station);
  RegisterIntegration(app, pool, station.live);
  RegisterIntegrationTest(app, pool, station.http, station.live);
  RegisterNetwork(app, pool, config.System.NmcliPath);
  RegisterOpenApi(app);
  RegisterHistory(app, pool);
  RegisterChanges(app, pool);
  RegisterStatus(app, station);
  RegisterOutputs(app, pool, station.sinks);
  RegisterSession(app, *guard);
  RegisterMetrics(app, station);
  app.Static("/public", "./public");
  RegisterMeasurementSocket(app, station.hub);
  // The prefix "/" covers the paths of the earlier entries as well, so it has to come after them.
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
