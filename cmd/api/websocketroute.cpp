/*
 * Binds the notifier's handler, built over the hub, to its path.
 */
#include "api/websocketroute.h"

#include "api/measurementsocket.h"

namespace apiserver::api {

void WebSocket(http::App& app, hub::Hub& hub) { app.WebSocket("/ws/notifier", api::WebSocketMeasureNotifier(hub)); }

}  // namespace apiserver::api
