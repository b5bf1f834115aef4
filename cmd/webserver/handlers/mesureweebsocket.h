#pragma once
// The live connection of a front end on /ws/notifier.

#include "algorythm/frontends.h"
#include "webserver/router.h"

namespace handlers {

// Joins each accepted connection to the hub, logs what the client sends (it is
// never answered), and prunes the hub when the client leaves.
webserver::WebSocketHandler WebSocketMesureNotifier(algorythm::WebSocketClients& hub);

// Rebuilds the hub without the connections that are closed.
void removingEmptyWebSocketConnection(algorythm::WebSocketClients& hub);

}  // namespace handlers
