/*
 * Streams the measurements of a date range as a zip file. ExportZip reads the dates, takes a place
 * in the gate and gives SendStream a callback that makes the body piece by piece. The Export
 * object ties the zip to its place in the gate, so both last until the last copy of the callback
 * is gone.
 */
#include "webserver/handlers/export.h"

#include "errorsCheck/check.h"
#include "logging/log.h"
#include "models/mesure/export.h"
#include "webserver/handlers/fail.h"

#include <boost/url/parse_query.hpp>

#include <memory>

namespace handlers {

namespace {

// The named query parameter's date into at; an error text when it is given but is no date.
errorsCheck::Status queryDate(std::string_view query, std::string_view name,
                              std::optional<std::chrono::year_month_day>& at) {
  auto params = boost::urls::parse_query(query);
  if (!params) return errorsCheck::Fail("query does not parse", errorsCheck::Kind::Invalid);
  for (auto p : *params) {
    if (p.key.decode() != name) continue;
    // A parameter given twice is read twice and the later date wins, but a bad one anywhere ends
    // the request.
    at = mesure::ParseQueryDate(p.value.decode());
    if (!at) return errorsCheck::Fail(std::string(name) + ": not a date (YYYY-MM-DD)", errorsCheck::Kind::Invalid);
  }
  // A parameter that is absent leaves at untouched, so that end of the range stays as DateRange
  // made it.
  return {};
}

}  // namespace

void ExportZip(webserver::Context& ctx, db::Pool& pool, const settings::WebserverGroup& web,
               const settings::DatabaseGroup& database, const std::shared_ptr<webserver::Gate>& exports) {
  mesure::DateRange range;
  for (auto [name, at] : {std::pair{"from", &range.from}, std::pair{"to", &range.to}})
    if (auto read = queryDate(ctx.query, name, *at); !read) return Fail(ctx, read.error());
  // Entered only after the dates have been read, so a bad query never takes a place. Each
  // successful TryEnter needs exactly one Leave, which falls to the destructor of Export.
  if (!exports->TryEnter()) {
    ctx.Status(503);
    ctx.Send(std::string(webserver::kBusy));
    return;
  }
  // The place in the gate is held for as long as the body is being made.
  struct Export {
    Export(std::shared_ptr<webserver::Gate> g, db::Pool& p, mesure::DateRange r, const settings::WebserverGroup& w,
           const settings::DatabaseGroup& d)
        : gate(std::move(g)), zip(p, r, w, d) {}
    // A copy would call Leave a second time for the same place.
    Export(const Export&) = delete;
    Export& operator=(const Export&) = delete;
    ~Export() { gate->Leave(); }
    std::shared_ptr<webserver::Gate> gate;
    mesure::ZipExport zip;
  };
  // Shared, because the export must live on after this function returns and copies of the callback
  // must all work on the same zip.
  auto exporting = std::make_shared<Export>(exports, pool, range, web, database);
  ctx.Header("Content-Disposition", "attachment; filename=\"mesure.zip\"");
  ctx.SendStream("mesure.zip", [exporting](std::string& out) {
    auto more = exporting->zip.Next(out);
    if (!more) {
      errorsCheck::CheckError(more, errorsCheck::DictionaryErr{"Unable to export"});
      return webserver::Piece::Failed;
    }
    return *more ? webserver::Piece::More : webserver::Piece::Last;
  });
}

}  // namespace handlers
