#pragma once
// The station's heartbeat: the notifier task takes each unprompted reading of
// the core, decides what the station is doing, stores and reports a new
// measurement, pushes the state to every front end and sets the lights.
//
// Thread-safety: one notifier task per process; it alone drives the lights.

#include <chrono>
#include <stop_token>
#include <string_view>

namespace algorythm {

using namespace std::chrono_literals;

// Time the core is given to start before the first poll.
inline constexpr auto kCoreStartWait = 10s;
// How long one poll that finds no reading waits for the file to appear.
inline constexpr auto kPollPause = 100ms;
// Polls without a reading before the core counts as gone ("backend_fail").
inline constexpr int kSilentPollLimit = 250;
// Pause after each message sent.
inline constexpr auto kMessagePause = 100ms;

// The notifier task's body; returns only once stop is requested.
void NotifierNew(std::stop_token stop);

// Green for "idle" and "measure", red for every other state.
void lightningBoxNotifier(std::string_view state);

}  // namespace algorythm
