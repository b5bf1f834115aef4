#pragma once
// The front end's stored network mode: GET and POST /api/network/.

#include "db/initdb/pool.h"
#include "webserver/context.h"

namespace handlers {

// GET /api/network/: the newest record, as stored.
void GetLastNetworkSettings(webserver::Context& ctx, db::Pool& pool);
// POST /api/network/: checks and stores the body, answers with the newest record.
void SetupNetwork(webserver::Context& ctx, db::Pool& pool);

}  // namespace handlers
