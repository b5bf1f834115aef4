/*
 * Wraps handlers so that a change made through them leaves a row behind. Both wrappers return a
 * new Handler that goes through RecordChange: AuditedAction writes after the handler, and only if
 * tookEffect agrees, while AuditedBeforehand writes first. The pool is captured by reference, so
 * it must outlive the handlers returned here.
 */
#include "webserver/audited.h"

#include "errorsCheck/check.h"
#include "models/audit/change.h"
#include "settings/timeformat.h"

namespace webserver {

namespace {

// RFC 3339: unambiguous whatever layout the station shows its times in, and
// across a change of the clock or of daylight saving.
constexpr std::string_view kTimeLayout = "2006-01-02T15:04:05Z07:00";

constexpr errorsCheck::DictionaryErr kUnableToRecordChange{"Unable to record the change"};

}  // namespace

bool Succeeded(const Context& c) { return c.status >= 200 && c.status < 300; }

void RecordChange(db::Pool& pool, const Context& c, std::string before, std::string after,
                  const std::vector<std::string_view>& changed) {
  audit::Change row{
      .Time = settings::FormatNow(kTimeLayout),
      .Method = c.method,
      .Route = c.path,
      .Client = c.peer,
      .Before = std::move(before),
      .After = std::move(after),
      .Changed = audit::KeysJson(changed),
  };
  // RecordChange returns nothing, so a caller cannot tell a failed write from a good one.
  errorsCheck::CheckError(audit::Record(pool, row), kUnableToRecordChange);
}

Handler AuditedAction(db::Pool& pool, std::function<std::string()> before, Handler handler,
                      std::function<bool(const Context&)> tookEffect) {
  return [&pool, before = std::move(before), handler = std::move(handler),
          tookEffect = std::move(tookEffect)](Context& c) {
    // Read before the handler runs, as the handler may overwrite the old state. before may be left
    // empty, but tookEffect may not: calling an empty std::function throws.
    std::string was = before ? before() : std::string();
    handler(c);
    if (tookEffect(c)) RecordChange(pool, c, std::move(was), {}, {});
  };
}

Handler AuditedBeforehand(db::Pool& pool, Handler handler) {
  return [&pool, handler = std::move(handler)](Context& c) {
    // The row is there even if the handler never returns; it tells that the action was asked for,
    // not that it worked.
    RecordChange(pool, c, {}, {}, {});
    handler(c);
  };
}

}  // namespace webserver
