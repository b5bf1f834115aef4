#pragma once
// The audit trail: GET /api/changes.

#include "http/context.h"
#include "store/db/pool.h"

namespace apiserver::api {

// The recorded changes newest first, as a JSON array. Optional query
// parameters: limit (at most this many) and before (only events below this
// number: the next page).
void GetChanges(http::Context& ctx, db::Pool& pool);

}  // namespace apiserver::api
