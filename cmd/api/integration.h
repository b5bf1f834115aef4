#pragma once
// The ERP connection settings of the settings page.

#include "base/settings/settings.h"
#include "domain/erp/soapauthdata.h"
#include "http/context.h"
#include "store/db/pool.h"
#include "tasks/livesettings/livesettings.h"

namespace apiserver::api {

// GET /api/integration/: the effective settings, the settings file's defaults
// in place of the empty stored ones.
void GetIntegrationConfig(http::Context& ctx, const livesettings::LiveSettings& live);

// POST /api/integration/: replaces the four settings by the body's (a missing
// or empty one falls back to the settings file's default), checks the
// addresses, stores the one settings record, hands it to live and answers as
// GET does.
void SetIntegrationConfig(http::Context& ctx, db::Pool& pool, livesettings::LiveSettings& live);

// Stores the record (created when it has no key yet, else updated in all its
// columns); on failure answers the request and returns false.
bool SaveConToDB(http::Context& ctx, db::Pool& pool, erp::SOAPAuthData& s);

}  // namespace apiserver::api
