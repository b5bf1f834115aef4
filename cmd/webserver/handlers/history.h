#pragma once
// What the history pages ask beyond the plain list: filtered and paged lists
// with their total, exports of a selection, spreadsheet exports, the figures
// of each day.

#include "db/initdb/pool.h"
#include "models/mesure/query.h"
#include "webserver/context.h"

namespace handlers {

// The list parameters of the request's query; Empty() when it has none.
mesure::ListQuery ListQueryOf(const webserver::Context& ctx);

// GET /api/mesure with list parameters: the selected page as a JSON array,
// the number of matching records in X-Total-Count.
void GetMesurePage(webserver::Context& ctx, db::Pool& pool, const mesure::ListQuery& q);

// GET /api/mesurecsv with list parameters or excel=1: the selection as CSV
// (the spreadsheet form with excel=1, in the units and language of the stored
// configuration), its total in X-Total-Count. timeLayout: the TimeFormat
// setting, for the default configuration when none is stored.
void GetMesureSheet(webserver::Context& ctx, db::Pool& pool, const mesure::ListQuery& q, bool excel,
                    std::string_view timeLayout);

// Whether the request asks for the spreadsheet form.
bool WantsSpreadsheet(const webserver::Context& ctx);

// GET /api/stats/daily?from&to: [{"day","count","weight","volume"}...], grams
// and cubic millimetres as the core reports them.
void GetDailyStats(webserver::Context& ctx, db::Pool& pool);

}  // namespace handlers
