#pragma once
// What the history pages ask beyond the plain list: filtered and paged lists
// with their total, exports of a selection, spreadsheet exports, the figures
// of each day.

#include "domain/measurement/query.h"
#include "http/context.h"
#include "store/db/pool.h"

namespace apiserver::api {

// The list parameters of the request's query; Empty() when it has none.
measurement::ListQuery ListQueryOf(const http::Context& ctx);

// GET /api/measurement with list parameters: the selected page as a JSON array,
// the number of matching records in X-Total-Count.
void GetMeasurePage(http::Context& ctx, db::Pool& pool, const measurement::ListQuery& q);

// GET /api/measurecsv with list parameters or excel=1: the selection as CSV
// (the spreadsheet form with excel=1, in the units and language of the stored
// configuration), its total in X-Total-Count. timeLayout: the TimeFormat
// setting, for the default configuration when none is stored.
void GetMeasureSheet(http::Context& ctx, db::Pool& pool, const measurement::ListQuery& q, bool excel,
                     std::string_view timeLayout);

// Whether the request asks for the spreadsheet form.
bool WantsSpreadsheet(const http::Context& ctx);

}  // namespace apiserver::api
