#pragma once
// Sessions opened with the station PIN, so that a browser gives the PIN once.

#include "webserver/context.h"
#include "webserver/guard.h"

namespace handlers {

// POST /api/session {"pin":"..."}: with the right PIN, 200 and a session cookie
// (a random token, never the PIN); with a wrong one, 401 "wrong PIN", held for
// as long as the client's address is locked out. Without a station PIN, 200
// and nothing else.
void OpenSession(webserver::Context& ctx, webserver::StationPin& pin);

}  // namespace handlers
