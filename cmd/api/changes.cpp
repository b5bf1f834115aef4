/*
 * Answers a page of the audit trail, building the JSON array row by row as the store visits the
 * changes. Both query parameters are checked before the database is read.
 */
#include "api/routes.h"

#include "api/fail.h"
#include "base/record/json.h"
#include "domain/audit/change.h"

#include <charconv>
#include <optional>
#include <string>

namespace apiserver::api {

namespace {

// A query parameter holding a whole number of 0 or more; none when absent or
// empty.
errors::Result<std::optional<std::int64_t>> wholeNumber(const http::Context& ctx, std::string_view name) {
  auto text = ctx.QueryParam(name);
  if (!text || text->empty()) return std::nullopt;
  std::int64_t n = 0;
  // Parsing stops at the first character that is no digit, so "12x" ends early and is refused.
  // "-5" parses but fails the sign test, and a number too large sets ec.
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), n);
  if (ec != std::errc{} || end != text->data() + text->size() || n < 0)
    return errors::Fail(std::string(name) + " must be a whole number of 0 or more", errors::Kind::Invalid);
  return n;
}

void getChanges(http::Context& ctx, db::Pool& pool) {
  auto limit = wholeNumber(ctx, "limit");
  if (!limit) return Fail(ctx, limit.error());
  auto before = wholeNumber(ctx, "before");
  if (!before) return Fail(ctx, before.error());
  std::string json = "[";
  // An absent limit is passed as -1, a value no request can give because negatives are refused
  // above.
  auto listed = audit::VisitNewest(pool, limit->value_or(-1), *before, [&](const audit::Change& c) {
    if (json.size() != 1) json += ',';
    record::AppendJson(json, c);
  });
  if (!listed) return Fail(ctx, listed.error());
  json += ']';
  ctx.Send(std::move(json));
}

}  // namespace

void RegisterChanges(http::Router& router, db::Pool& pool) {
  router.Get("/api/changes", [&pool](http::Context& c) { getChanges(c, pool); });
}

}  // namespace apiserver::api
