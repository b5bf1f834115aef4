#pragma once
// Versions, the update and the reset of the station.

#include "http/context.h"
#include "tasks/parts/parts.h"

namespace apiserver::api {

// 200 with {"BackendVersion":<build version>,"CoreVersion":"Unknown"}.
void GetVersion(http::Context& c, const std::string& backVersion);
// Runs the whole update from the station's update server and waits for it:
// 200 "Update was sucsessfully installed", or 500 with the error reply.
void UpdateVersion(http::Context& c, parts::Parts& station);
// Restarts "mesurefail": 200 with an empty body, or 500 with the error reply.
void ResetVersion(http::Context& c);

}  // namespace apiserver::api
