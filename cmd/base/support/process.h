#pragma once
// The one way the station runs another program: an argument vector through
// posix_spawnp, never a shell. Standard input is the null device, standard
// output is captured whole, standard error is discarded, and the child inherits
// no descriptor beyond those three.

#include "base/errors/errors.h"

#include <optional>
#include <string>
#include <vector>

namespace apiserver::support {

struct ProcessResult {
  std::string output;                  // standard output, whole
  std::optional<errors::Error> error;  // "exit status 1", "signal: killed", a start failure
};

// The path of an executable file called name in the directories of PATH, as
// the runner would find it; the error reads as a failed start would.
errors::Result<std::string> LookPath(const std::string& name);

// Runs argv[0] (looked up on PATH when it holds no slash) with argv[1..] and
// waits for it to end, without time limit.
ProcessResult RunProcess(const std::vector<std::string>& argv);

}  // namespace apiserver::support
