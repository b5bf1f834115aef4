#pragma once
// The audit trail: GET /api/changes.

#include "db/initdb/pool.h"
#include "webserver/context.h"

namespace handlers {

// The recorded changes newest first, as a JSON array. Optional query
// parameters: limit (at most this many) and before (only events below this
// number: the next page).
void GetChanges(webserver::Context& ctx, db::Pool& pool);

}  // namespace handlers
