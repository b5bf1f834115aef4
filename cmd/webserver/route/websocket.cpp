#include "webserver/route/websocket.h"

#include "webserver/handlers/mesureweebsocket.h"

namespace route {

void WebSocket(webserver::App& app) { app.WebSocket("/ws/notifier", handlers::WebSocketMesureNotifier); }

}  // namespace route
