/*
 * Streams the measurement history as a zip, limited to an optional range of dates. A request has
 * its dates checked, takes a place in the export gate, and then hands the reply a callback that
 * makes the archive piece by piece. The exporter and its place in the gate live in one object
 * owned by that callback, so the place is given back when the reply lets go of it.
 */
#include "api/routes.h"

#include "api/fail.h"
#include "base/errors/check.h"
#include "base/logging/log.h"
#include "domain/measurement/export.h"
#include "domain/measurement/query.h"
#include "http/limits.h"

#include <boost/url/parse_query.hpp>
#include <memory>

namespace apiserver::api {

namespace {

// The named query parameter's date into at; an error text when it is given but is no date.
errors::Status queryDate(std::string_view query, std::string_view name,
                         std::optional<std::chrono::year_month_day>& at) {
  auto params = boost::urls::parse_query(query);
  if (!params) return errors::Fail("query does not parse", errors::Kind::Invalid);
  for (auto p : *params) {
    // Names are compared after percent-decoding, and the first match decides; a repeated parameter
    // further on is not looked at.
    if (p.key.decode() != name) continue;
    at = measurement::ParseQueryDate(p.value.decode());
    if (!at) return errors::Fail(std::string(name) + ": not a date (YYYY-MM-DD)", errors::Kind::Invalid);
  }
  return {};
}

void exportZip(http::Context& ctx, db::Pool& pool, const settings::WebserverGroup& web,
               const settings::DatabaseGroup& database, const std::shared_ptr<api::Gate>& exports) {
  measurement::DateRange range;
  // Both dates are read before the gate is tried, so a malformed request takes no place.
  for (auto [name, at] : {std::pair{"from", &range.from}, std::pair{"to", &range.to}})
    if (auto read = queryDate(ctx.query, name, *at); !read) return Fail(ctx, read.error());
  if (!exports->TryEnter()) {
    ctx.Status(503);
    ctx.Send(std::string(api::kBusy));
    return;
  }
  // The place in the gate is held for as long as the body is being made.
  struct Export {
    // Expects the gate to have been entered already, since the destructor leaves it. Copying is
    // deleted because each copy would leave once more and the count would fall too low.
    Export(std::shared_ptr<api::Gate> g, db::Pool& p, measurement::DateRange r, const settings::WebserverGroup& w,
           const settings::DatabaseGroup& d)
        : gate(std::move(g)), zip(p, r, w, d) {}
    Export(const Export&) = delete;
    Export& operator=(const Export&) = delete;
    ~Export() { gate->Leave(); }
    std::shared_ptr<api::Gate> gate;
    measurement::ZipExport zip;
  };
  // Shared so that the callback can be copied although Export cannot; the last copy to go ends the
  // export.
  auto exporting = std::make_shared<Export>(exports, pool, range, web, database);
  ctx.Header("Content-Disposition", "attachment; filename=\"mesure.zip\"");
  ctx.SendStream("mesure.zip", [exporting](std::string& out) {
    auto more = exporting->zip.Next(out);
    if (!more) {
      errors::CheckError(more, errors::DictionaryErr{"Unable to export"});
      return http::Piece::Failed;
    }
    return *more ? http::Piece::More : http::Piece::Last;
  });
}

}  // namespace

void RegisterExport(http::Router& router, db::Pool& pool, const settings::TomlAppConfig& config) {
  // Made once and captured by the handler, so all export requests count against the same bound.
  auto exports = std::make_shared<Gate>(http::kExportsAtOnce);
  router.Get("/api/export.zip", [&pool, &config, exports](http::Context& c) {
    exportZip(c, pool, config.Webserver, config.Database, exports);
  });
}

}  // namespace apiserver::api
