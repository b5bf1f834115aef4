/*
 * Writes audit rows for requests that change the station and wraps handlers so that they do so.
 * RecordChange builds the row from the request context, stamping it with the moment of writing.
 * The two wrappers differ in order: one runs the handler and judges its reply, the other records
 * first. Both keep a reference to the pool, which must outlive the handlers.
 */
#include "api/audited.h"

#include "base/errors/check.h"
#include "base/settings/timeformat.h"
#include "domain/audit/change.h"

namespace apiserver::api {

namespace {

// RFC 3339: unambiguous whatever layout the station shows its times in, and
// across a change of the clock or of daylight saving.
constexpr std::string_view kTimeLayout = "2006-01-02T15:04:05Z07:00";

constexpr errors::DictionaryErr kUnableToRecordChange{"Unable to record the change"};

}  // namespace

bool Succeeded(const http::Context& c) { return c.status >= 200 && c.status < 300; }

void RecordChange(db::Pool& pool, const http::Context& c, std::string before, std::string after,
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
  errors::CheckError(audit::Record(pool, row), kUnableToRecordChange);
}

http::Handler AuditedAction(db::Pool& pool, std::function<std::string()> before, http::Handler handler,
                            std::function<bool(const http::Context&)> tookEffect) {
  return [&pool, before = std::move(before), handler = std::move(handler),
          tookEffect = std::move(tookEffect)](http::Context& c) {
    // Read before the handler runs, since the handler may change that state. A null function is
    // allowed and leaves the state empty.
    std::string was = before ? before() : std::string();
    handler(c);
    if (tookEffect(c)) RecordChange(pool, c, std::move(was), {}, {});
  };
}

http::Handler AuditedBeforehand(db::Pool& pool, http::Handler handler) {
  return [&pool, handler = std::move(handler)](http::Context& c) {
    RecordChange(pool, c, {}, {}, {});
    handler(c);
  };
}

}  // namespace apiserver::api
