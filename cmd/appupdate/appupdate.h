#pragma once
// Updating the core and the backend from the update file server, and putting
// the backend's previous version back.

#include "errorsCheck/errors.h"

#include <string>

namespace appupdate {

inline constexpr errorsCheck::DictionaryErr kUnableToReadFile = errorsCheck::kUnableToReadFile;

// Fetches the signed manifest of the release at UpdateServerURL and both of
// its files, "update.tar" and "core", into temporary files in workDir, each
// checked against its entry. Only then stops the core, puts both files into
// place, starts the core, and about 3 s later restarts "mesureupdate", which
// installs the package. Stops at the first failure; one after the core was
// stopped starts the core again.
errorsCheck::Status Update(const std::string& workDir);

// Waits 3 s, then restarts "mesureupdate"; the result only reaches the log.
errorsCheck::Status restartMeasurebackend();

// Restarts "mesurefail", which puts the previous backend back.
errorsCheck::Status ResetVersion();

}  // namespace appupdate
