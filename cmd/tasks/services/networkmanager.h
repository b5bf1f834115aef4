#pragma once
// Prepares NetworkManager at start-up: a script that replaces an interfaces file
// left by ifupdown with a loopback-only one and makes sure the service is
// unmasked, enabled and running.

#include "base/settings/settings.h"

#include <string>
#include <string_view>

namespace apiserver::services {

// The script text; interfacesFile is the file it checks and rewrites.
std::string ScriptText(std::string_view interfacesFile);

// Writes the script for system's NetworkInterfacesFile to its InitScriptPath
// (fatal when it cannot) and runs it with /bin/bash to its end. Its output and
// status are not used.
void PrepareNetworkManager(const settings::SystemGroup& system);

}  // namespace apiserver::services
