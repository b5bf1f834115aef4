#pragma once
// Versions, the update and the reset of the station.

#include "http/context.h"

#include <string>

namespace apiserver::api {

// 200 with {"BackendVersion":<build version>,"CoreVersion":"Unknown"}.
void GetVersion(http::Context& c, const std::string& backVersion);

}  // namespace apiserver::api
