#pragma once
// The front end's stored network mode: GET and POST /api/network/.

#include "http/context.h"
#include "store/db/pool.h"

namespace apiserver::api {

// GET /api/network/: the newest record, as stored.
void GetLastNetworkSettings(http::Context& ctx, db::Pool& pool);
// POST /api/network/: checks and stores the body, answers with the newest record.
void SetupNetwork(http::Context& ctx, db::Pool& pool);

}  // namespace apiserver::api
