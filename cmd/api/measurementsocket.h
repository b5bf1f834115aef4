#pragma once
// The live connection of a front end on /ws/notifier.

#include "http/router.h"
#include "tasks/hub/hub.h"

namespace apiserver::api {

// Joins each accepted connection to the hub, logs what the client sends (it is
// never answered), and prunes the hub when the client leaves.
http::WebSocketHandler WebSocketMeasureNotifier(hub::Hub& hub);

// Rebuilds the hub without the connections that are closed.
void RemoveClosedWebSocketConnection(hub::Hub& hub);

}  // namespace apiserver::api
