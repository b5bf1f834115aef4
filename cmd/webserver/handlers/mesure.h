#pragma once
// The measurement REST handlers: list, read, edit, delete, export, and take a
// measurement on demand.

#include "algorythm/communicator/communicator.h"
#include "db/initdb/pool.h"
#include "peripherial/scanner.h"
#include "webserver/context.h"

namespace handlers {

void ApiMesureTrigger(webserver::Context& ctx, communicator::Exchange& core, peripherial::Scanner& scanner);
void CreateMesure(webserver::Context& ctx, db::Pool& pool);
void GetMesureOrMesuresCSV(webserver::Context& ctx, db::Pool& pool);
void GetMesureOrMesures(webserver::Context& ctx, db::Pool& pool);
void UpdateMesure(webserver::Context& ctx, db::Pool& pool);
void DeleteMesure(webserver::Context& ctx, db::Pool& pool);
void LastMesure(webserver::Context& ctx, db::Pool& pool);

}  // namespace handlers
