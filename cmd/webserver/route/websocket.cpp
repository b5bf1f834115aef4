/*
 * Adds the /ws/notifier route, whose handler is built once, here, from the caller's hub.
 */
#include "webserver/route/websocket.h"

#include "webserver/handlers/mesureweebsocket.h"

namespace route {

void WebSocket(webserver::App& app, algorythm::WebSocketClients& hub) {
  app.WebSocket("/ws/notifier", handlers::WebSocketMesureNotifier(hub));
}

}  // namespace route
