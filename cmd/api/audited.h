#pragma once
// The audit trail around the routes that change the station. The wrapper
// reads the subject's state before and after the handler through the
// subject's own functions and writes a row only when the reply says the change
// took effect, so a refused request leaves none and the handlers know nothing
// of it.

#include "domain/audit/snapshot.h"
#include "http/context.h"
#include "http/router.h"
#include "store/db/pool.h"
#include "store/db/store.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace apiserver::api {

// Whether the handler's reply says the change took effect: any 2xx status.
bool Succeeded(const http::Context& c);

// Writes the row of one change made by request c: now, its method, path and
// client, the states as JSON (empty: null) and the changed keys. A row that
// cannot be written is logged; the change has taken effect all the same, so
// the reply stays as the handler made it.
void RecordChange(db::Pool& pool, const http::Context& c, std::string before, std::string after,
                  const std::vector<std::string_view>& changed);

// A subject's current settings; none when there are none yet (or they cannot
// be read).
template <record::Stored R>
using StateReader = std::function<std::optional<R>()>;

// The newest stored row of R. An empty table is no failure here, so it is not
// reported as one on standard output.
template <record::Stored R>
StateReader<R> LastStored(db::Pool& pool) {
  return [&pool]() -> std::optional<R> {
    std::optional<R> last;
    auto read = db::ForEachWhere<R>(pool, "", "ORDER BY `id` DESC LIMIT 1", {}, [&](const R& r) { last = r; });
    if (!read) return std::nullopt;
    return last;
  };
}

// A stored record as the request names it (by the id in its path or body);
// none when there is no such record (or it cannot be read).
template <record::Stored R>
using RecordReader = std::function<std::optional<R>(const http::Context&)>;

// What a route's record holds that this request did not change and the trail
// must not show as changed; applied to the states before and after.
template <record::Stored R>
using Trim = std::function<void(const http::Context&, R&)>;

// Runs handler and, when it succeeded, records the record read before and
// after it: an edit shows both, a delete only the record as it was.
template <record::Stored R>
http::Handler AuditedRecord(db::Pool& pool, RecordReader<R> read, http::Handler handler, Trim<R> trim = {}) {
  return [&pool, read = std::move(read), handler = std::move(handler), trim = std::move(trim)](http::Context& c) {
    std::optional<R> before = read(c);
    handler(c);
    if (!Succeeded(c)) return;
    std::optional<R> after = read(c);
    if (trim) {
      if (before) trim(c, *before);
      if (after) trim(c, *after);
    }
    RecordChange(pool, c, before ? audit::Snapshot(*before) : std::string(),
                 after ? audit::Snapshot(*after) : std::string(),
                 after ? audit::ChangedKeys(before ? &*before : nullptr, *after) : std::vector<std::string_view>{});
  };
}

// Runs handler and, when it succeeded, records the settings read before and
// after it.
template <record::Stored R>
http::Handler Audited(db::Pool& pool, StateReader<R> read, http::Handler handler, Trim<R> trim = {}) {
  return AuditedRecord<R>(
      pool, [read = std::move(read)](const http::Context&) { return read(); }, std::move(handler), std::move(trim));
}

// An action with no settings of its own (update, reset, calibrating the
// core): runs handler and, when tookEffect holds for its reply, records it
// with the state given as before (JSON, or empty for none).
http::Handler AuditedAction(db::Pool& pool, std::function<std::string()> before, http::Handler handler,
                            std::function<bool(const http::Context&)> tookEffect = Succeeded);

// An action after which nothing can be written (power off): recorded before
// the handler runs.
http::Handler AuditedBeforehand(db::Pool& pool, http::Handler handler);

}  // namespace apiserver::api
