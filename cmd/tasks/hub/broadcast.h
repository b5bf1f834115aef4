#pragma once
// Pushing one message to every front end.

#include "tasks/hub/hub.h"

#include <string_view>

namespace apiserver::hub {

// Queues message as one text frame on each open connection of the hub, in the
// order they joined, and returns without waiting for any of them: a client that
// is slow or stalled holds up neither the notifier nor the clients after it. A
// write that fails (a connection too far behind has its frame refused) is
// logged once and its connection closed; every other client still gets the
// message.
//
// Thread-safety: broadcasts and hub changes are serialised by the hub's lock,
// so every connection gets the frames in the order they were broadcast.
void Broadcast(Hub& hub, std::string_view message);

}  // namespace apiserver::hub
