/*
 * Answers the filtered measurement queries: a JSON page, a CSV or spreadsheet export, and the
 * figures of each day. A visitor appends one record at a time to a text held in memory, and the
 * text is sent only after the whole visit succeeded. A failure midway is therefore answered by
 * Fail alone, and no half-made list goes out.
 */
#include "webserver/handlers/history.h"

#include "models/configuration/configuration.h"
#include "models/mesure/spreadsheet.h"
#include "models/record/csv.h"
#include "models/record/json.h"
#include "webserver/handlers/fail.h"

#include <string>

namespace handlers {

mesure::ListQuery ListQueryOf(const webserver::Context& ctx) {
  return {
      .limit = ctx.QueryParam("limit"),
      .offset = ctx.QueryParam("offset"),
      .before = ctx.QueryParam("before"),
      .barcode = ctx.QueryParam("barcode"),
      .from = ctx.QueryParam("from"),
      .to = ctx.QueryParam("to"),
      .delivered = ctx.QueryParam("delivered"),
      .sort = ctx.QueryParam("sort"),
      .order = ctx.QueryParam("order"),
  };
}

bool WantsSpreadsheet(const webserver::Context& ctx) {
  // Only the exact texts 1 and true count: excel=TRUE or an empty value leaves the plain CSV.
  auto excel = ctx.QueryParam("excel");
  return excel && (*excel == "1" || *excel == "true");
}

void GetMesurePage(webserver::Context& ctx, db::Pool& pool, const mesure::ListQuery& q) {
  std::string json = "[";
  auto total = mesure::VisitQuery(pool, q, [&](const mesure::Mesure& m) {
    // Size 1 means that only the opening bracket is there, so the comma goes before the second and
    // later records: none give [], two give [a,b].
    if (json.size() != 1) json += ',';
    record::AppendJson(json, m);
  });
  if (!total) return Fail(ctx, total.error());
  json += ']';
  ctx.Header("X-Total-Count", std::to_string(*total));
  ctx.Send(std::move(json));
}

void GetMesureSheet(webserver::Context& ctx, db::Pool& pool, const mesure::ListQuery& q, bool excel,
                    std::string_view timeLayout) {
  std::string csv;
  // Read once before the visit, so that the header and the rows share one form; the plain CSV does
  // not use it.
  auto form = mesure::SheetFormOf(configuration::GetConfigurationSettings(pool, timeLayout).config);
  if (excel)
    mesure::AppendSheetHeader(csv, form);
  else
    record::AppendCsvHeader<mesure::Mesure>(csv);
  auto total = mesure::VisitQuery(pool, q, [&](const mesure::Mesure& m) {
    if (excel)
      mesure::AppendSheetRow(csv, m, form);
    else
      record::AppendCsvRow(csv, m);
  });
  if (!total) return Fail(ctx, total.error());
  ctx.Header("X-Total-Count", std::to_string(*total));
  ctx.SendAsFile("mesure.csv", std::move(csv));
  ctx.Header("Content-Disposition", "attachment; filename=\"mesure.csv\"");
}

void GetDailyStats(webserver::Context& ctx, db::Pool& pool) {
  std::string json = "[";
  auto listed =
      mesure::VisitDaily(pool, ctx.QueryParam("from"), ctx.QueryParam("to"), [&](const mesure::DailyFigures& d) {
        if (json.size() != 1) json += ',';
        record::AppendJson(json, d);
      });
  if (!listed) return Fail(ctx, listed.error());
  json += ']';
  ctx.Send(std::move(json));
}

}  // namespace handlers
