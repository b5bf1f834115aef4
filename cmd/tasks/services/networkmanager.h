#pragma once
// Prepares NetworkManager at start-up: a script that replaces an interfaces file
// left by ifupdown with a loopback-only one and makes sure the service is
// unmasked, enabled and running.

#include "base/errors/errors.h"
#include "base/settings/settings.h"

#include <string>
#include <string_view>

namespace apiserver::services {

// The script text; interfacesFile is the file it checks and rewrites.
std::string ScriptText(std::string_view interfacesFile);

// Writes the script for system's NetworkInterfacesFile to its InitScriptPath
// and runs it with /bin/bash to its end. Its output and status are not used;
// the error is that of a script that could not be written.
errors::Status PrepareNetworkManager(const settings::SystemGroup& system);

}  // namespace apiserver::services
