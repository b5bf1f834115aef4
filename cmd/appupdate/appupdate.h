#pragma once
// Updating the core and the backend from the update file server, and putting
// the backend's previous version back.

#include "errorsCheck/errors.h"

#include <string>

namespace appupdate {

inline constexpr errorsCheck::DictionaryErr kUnableToReadFile = errorsCheck::kUnableToReadFile;

// Downloads "update.tar" into workDir, then replaces workDir/core while the
// core is stopped and starts it again, and about 3 s later restarts
// "mesureupdate", which installs the package. Stops at the first failure,
// leaving the core stopped when that came after stopping it.
errorsCheck::Status Update(const std::string& workDir);

// Waits 3 s, then restarts "mesureupdate"; the result only reaches the log.
errorsCheck::Status restartMeasurebackend();

// Restarts "mesurefail", which puts the previous backend back.
errorsCheck::Status ResetVersion();

}  // namespace appupdate
