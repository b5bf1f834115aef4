#pragma once
// The interfaces' state and settings: GET /api/net/:type and POST /api/net/:type?.

#include "http/context.h"
#include "store/db/pool.h"

#include <string>

namespace apiserver::api {

// "eth" or "wifi"; any other type answers 200 with an empty body.
void GetNetworkInfo(http::Context& ctx, db::Pool& pool);
// "eth" or "wifi", applied with the network manager's tool at nmcli; any other
// type, or none, answers 200 with an empty body and changes nothing.
void SetNetworkInfo(http::Context& ctx, db::Pool& pool, const std::string& nmcli);

}  // namespace apiserver::api
