#pragma once
// Pushing one message to every front end.

#include "algorythm/frontends.h"

#include <chrono>
#include <string_view>

namespace algorythm {

// How long one front end may take to accept a frame before it counts as failed.
inline constexpr std::chrono::milliseconds kFrontWriteBound{3000};

// Sends message as one text frame to each open connection of the hub, in the
// order they joined, each write starting once the one before it has finished.
// The first write that fails (or does not finish within bound) is logged, its
// connection is closed and the broadcast ends there: later connections miss
// this message, not the next.
//
// Thread-safety: call from a thread that may wait (the notifier), never from a
// web server thread; broadcasts and hub changes are serialised by the hub's lock.
void sendMessageToFront(WebSocketClients& hub, std::string_view message,
                        std::chrono::milliseconds bound = kFrontWriteBound);

}  // namespace algorythm
