#pragma once
// The whole history as one zip: the CSV export and every photo it names.

#include "api/gate.h"
#include "base/settings/settings.h"
#include "http/context.h"
#include "store/db/pool.h"

namespace apiserver::api {

// GET /api/export.zip?from=YYYY-MM-DD&to=YYYY-MM-DD, both optional: the zip is
// streamed while it is made (measurement::ZipExport, with web's photos and times and
// a scratch file beside database's file). Exports beyond what exports admits
// at once are answered 503.
void ExportZip(http::Context& ctx, db::Pool& pool, const settings::WebserverGroup& web,
               const settings::DatabaseGroup& database, const std::shared_ptr<api::Gate>& exports);

}  // namespace apiserver::api
