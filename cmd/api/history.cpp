/*
 * Answers list, spreadsheet and daily or hourly figure requests by letting a visit over the query
 * append each row to one string, which is sent only once the visit has succeeded. A failure midway
 * therefore drops the partial text and answers with an error. The list and sheet functions are
 * called by the measurement routes, which first read the parameters with ListQueryOf and
 * WantsSpreadsheet; only the figures have routes of their own here.
 */
#include "api/history.h"

#include "api/fail.h"
#include "api/routes.h"
#include "base/record/csv.h"
#include "base/record/json.h"
#include "domain/configuration/configuration.h"
#include "domain/measurement/spreadsheet.h"

#include <string>

namespace apiserver::api {

// Values are passed on as the request wrote them; nothing is parsed or checked at this point.
measurement::ListQuery ListQueryOf(const http::Context& ctx) {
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
      .repeats = ctx.QueryParam("repeats"),
  };
}

// The match is exact: excel=1 and excel=true count, while excel=TRUE, excel=yes or a bare excel=
// do not.
bool WantsSpreadsheet(const http::Context& ctx) {
  auto excel = ctx.QueryParam("excel");
  return excel && (*excel == "1" || *excel == "true");
}

void GetMeasurePage(http::Context& ctx, db::Pool& pool, const measurement::ListQuery& q) {
  std::string json = "[";
  auto total = measurement::VisitQuery(pool, q, [&](const measurement::Measurement& m) {
    // The opening bracket alone makes the size 1, so the first record gets no comma: no records
    // give [], two give [a,b].
    if (json.size() != 1) json += ',';
    record::AppendJson(json, m);
  });
  if (!total) return Fail(ctx, total.error());
  json += ']';
  ctx.Header("X-Total-Count", std::to_string(*total));
  ctx.Send(std::move(json));
}

void GetMeasureSheet(http::Context& ctx, db::Pool& pool, const measurement::ListQuery& q, bool excel,
                     std::string_view timeLayout) {
  std::string csv;
  // Read once before the visit, so the header and all rows share the same form even if the
  // configuration is changed meanwhile.
  auto form = measurement::SheetFormOf(configuration::GetConfigurationSettings(pool, timeLayout).config);
  if (excel)
    measurement::AppendSheetHeader(csv, form);
  else
    record::AppendCsvHeader<measurement::Measurement>(csv);
  auto total = measurement::VisitQuery(pool, q, [&](const measurement::Measurement& m) {
    if (excel)
      measurement::AppendSheetRow(csv, m, form);
    else
      record::AppendCsvRow(csv, m);
  });
  if (!total) return Fail(ctx, total.error());
  ctx.Header("X-Total-Count", std::to_string(*total));
  ctx.SendAsFile("mesure.csv", std::move(csv));
  ctx.Header("Content-Disposition", "attachment; filename=\"mesure.csv\"");
}

namespace {

// GET /api/stats/daily?from&to: [{"day","count","weight","volume","delivered"}...],
// grams and cubic millimetres as the core reports them.
void getDailyStats(http::Context& ctx, db::Pool& pool) {
  std::string json = "[";
  auto listed = measurement::VisitDaily(pool, ctx.QueryParam("from"), ctx.QueryParam("to"),
                                        [&](const measurement::DailyFigures& d) {
                                          if (json.size() != 1) json += ',';
                                          record::AppendJson(json, d);
                                        });
  if (!listed) return Fail(ctx, listed.error());
  json += ']';
  ctx.Send(std::move(json));
}

// GET /api/stats/hourly?day=YYYY-MM-DD: [{"hour","count"}...]. A day that is
// no date is the client's mistake, told as such (400).
void getHourlyStats(http::Context& ctx, db::Pool& pool) {
  std::string json = "[";
  // A missing day goes in as empty text and is judged by the visit like any other value.
  auto listed =
      measurement::VisitHourly(pool, ctx.QueryParam("day").value_or(""), [&](const measurement::HourlyFigures& h) {
        if (json.size() != 1) json += ',';
        record::AppendJson(json, h);
      });
  // Must come before the general failure branch, which would otherwise answer this case too.
  if (!listed && listed.error().kind == errors::Kind::Invalid) {
    ctx.Status(400);
    ctx.Send(errors::ResponseError(listed.error()));
    return;
  }
  if (!listed) return Fail(ctx, listed.error());
  json += ']';
  ctx.Send(std::move(json));
}

}  // namespace

// The handlers keep a reference to pool, so it must outlive the router.
void RegisterHistory(http::Router& router, db::Pool& pool) {
  router.Get("/api/stats/daily", [&pool](http::Context& c) { getDailyStats(c, pool); });
  router.Get("/api/stats/hourly", [&pool](http::Context& c) { getHourlyStats(c, pool); });
}

}  // namespace apiserver::api
