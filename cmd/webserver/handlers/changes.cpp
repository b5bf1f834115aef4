/*
 * Lists recorded changes as JSON, a page at a time. Both query parameters are checked before the
 * database is read, and the array is sent only once the whole visit has succeeded, so a failure
 * midway never sends half of it.
 */
#include "webserver/handlers/changes.h"

#include "models/audit/change.h"
#include "models/record/json.h"
#include "webserver/handlers/fail.h"

#include <charconv>
#include <optional>
#include <string>

namespace handlers {

namespace {

// A query parameter holding a whole number of 0 or more; none when absent or
// empty.
errorsCheck::Result<std::optional<std::int64_t>> wholeNumber(const webserver::Context& ctx, std::string_view name) {
  auto text = ctx.QueryParam(name);
  if (!text || text->empty()) return std::nullopt;
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), n);
  // "12x" leaves end short of the text and is refused; "-1" parses but falls to the last test.
  if (ec != std::errc{} || end != text->data() + text->size() || n < 0)
    return errorsCheck::Fail(std::string(name) + " must be a whole number of 0 or more", errorsCheck::Kind::Invalid);
  return n;
}

}  // namespace

void GetChanges(webserver::Context& ctx, db::Pool& pool) {
  auto limit = wholeNumber(ctx, "limit");
  if (!limit) return Fail(ctx, limit.error());
  auto before = wholeNumber(ctx, "before");
  if (!before) return Fail(ctx, before.error());
  std::string json = "[";
  // An absent limit goes on as -1, which no client can send, since wholeNumber refuses negatives;
  // a limit of 0 stays 0.
  auto listed = audit::VisitNewest(pool, limit->value_or(-1), *before, [&](const audit::Change& c) {
    // A size of 1 means that only the bracket is there, so the first change gets no comma.
    if (json.size() != 1) json += ',';
    record::AppendJson(json, c);
  });
  if (!listed) return Fail(ctx, listed.error());
  json += ']';
  ctx.Send(std::move(json));
}

}  // namespace handlers
