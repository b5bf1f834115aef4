#pragma once
// Sessions opened with the station PIN, so that a browser gives the PIN once.

#include "api/guard.h"
#include "http/context.h"

namespace apiserver::api {

// POST /api/session {"pin":"..."}: with the right PIN, 200 and a session cookie
// (a random token, never the PIN); with a wrong one, 401 "wrong PIN"; while the
// client's address or the whole station is locked out for wrong PINs, 429 with
// the PIN not compared. Both refusals at once, with Retry-After: the seconds
// until a PIN is compared again. Without a station PIN, 200 and nothing else.
void OpenSession(http::Context& ctx, api::StationPin& pin);

}  // namespace apiserver::api
