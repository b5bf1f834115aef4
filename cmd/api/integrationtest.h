#pragma once
// The ERP page's "Test connection": tries the address, posts nothing.

#include "base/httpclient/client.h"
#include "http/context.h"
#include "tasks/livesettings/livesettings.h"

namespace apiserver::api {

// POST /api/integration/test. The body may give an address and credentials not
// yet saved (as the ERP page holds them; a masked password keeps the stored
// one); without it the stored settings are tried, defaults's in place of the
// empty ones. The stored user and password go only to the stored address's
// server (scheme, host and port); another address is tried with the user and
// password of the request alone. Answers the ProbeResult.
void TestIntegration(http::Context& ctx, httpclient::Client& client, const livesettings::LiveSettings& live);

}  // namespace apiserver::api
