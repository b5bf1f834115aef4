#pragma once
// The live connection of a front end on /ws/notifier.

#include "webserver/router.h"

namespace handlers {

// Joins each accepted connection to the hub, logs what the client sends (it is
// never answered), and prunes the hub when the client leaves.
extern const webserver::WebSocketHandler WebSocketMesureNotifier;

// Rebuilds the hub without the connections that are closed.
void removingEmptyWebSocketConnection();

}  // namespace handlers
