#pragma once
// Prepares NetworkManager at start-up: a script that replaces an interfaces file
// left by ifupdown with a loopback-only one and makes sure the service is
// unmasked, enabled and running.

#include <string>
#include <string_view>

namespace initscript {

// The script text; interfacesFile is the file it checks and rewrites.
std::string ScriptText(std::string_view interfacesFile);

// Writes the script to the InitScriptPath setting (fatal when it cannot) and
// runs it with /bin/bash to its end. Its output and status are not used.
void doRunningService();

}  // namespace initscript
