#include "webserver/webserver.h"

#include "errorsCheck/check.h"
#include "logging/log.h"
#include "settings/settings.h"
#include "webserver/guard.h"
#include "webserver/route/api.h"
#include "webserver/route/public.h"
#include "webserver/route/websocket.h"
#include "webserver/server.h"

#include <memory>
#include <string>

namespace webserver {

App StartWebServer() {
  App app;
  const auto& web = settings::AppConfig.Webserver;
  app.SetGuard(std::make_shared<Guard>(SystemHostName(), web.AllowedHosts, web.StationPin));
  route::Api(app);
  route::Public(app);
  route::WebSocket(app);
  app.Static("/", "./www");
  return app;
}

void RunWeb(const App& app) {
  Server server(app);
  if (auto listening = server.Listen("0.0.0.0", settings::AppConfig.Webserver.Port); !listening) {
    errorsCheck::CheckError(listening, errorsCheck::kErrorRunWebServer);
    return;
  }
  logging::Println("HTTP server listening on", "0.0.0.0:" + std::to_string(server.Port()));
  server.Run();
}

}  // namespace webserver
