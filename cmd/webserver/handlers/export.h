#pragma once
// The whole history as one zip: the CSV export and every photo it names.

#include "db/initdb/pool.h"
#include "settings/settings.h"
#include "webserver/context.h"
#include "webserver/gate.h"

namespace handlers {

// GET /api/export.zip?from=YYYY-MM-DD&to=YYYY-MM-DD, both optional: the zip is
// streamed while it is made (mesure::ZipExport, with web's photos and times and
// a scratch file beside database's file). Exports beyond what exports admits
// at once are answered 503.
void ExportZip(webserver::Context& ctx, db::Pool& pool, const settings::WebserverGroup& web,
               const settings::DatabaseGroup& database, const std::shared_ptr<webserver::Gate>& exports);

}  // namespace handlers
