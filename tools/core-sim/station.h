#pragma once
// The core's main loop: plays the scenario, answers requests, drives the scanner.

#include <atomic>

#include "options.h"

namespace coresim {

// Runs until `stop` is set, APPLICATION_STOP arrives, or a scenario played
// once is over. The result is the process's exit status.
int Run(const Options& options, const std::atomic<bool>& stop);

}  // namespace coresim
