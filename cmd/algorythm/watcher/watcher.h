#pragma once
// The core's watchdog: after each exchange it takes the answer away, or
// restarts the core when none comes.

#include "errorsCheck/errors.h"

#include <chrono>
#include <cstdint>

namespace watcher {

using namespace std::chrono_literals;

inline constexpr int kAttempts = 14;
inline constexpr auto kPause = 1s;

enum class Outcome {
  Answered,    // the response file was there and is removed
  Superseded,  // a newer exchange has begun: its answer is not ours to take
  Silent,      // no answer within the attempts
};

// Looks for the response file of exchange `exchange` up to kAttempts times.
// Each look happens under the exchange lock and only while no newer exchange
// has begun, so an older watchdog never removes a newer exchange's answer.
Outcome watcher(std::uint64_t exchange);

// The task started after every exchange: restarts the core when watcher finds
// no answer.
void RestartUnavailableCoreService(std::uint64_t exchange);

}  // namespace watcher
