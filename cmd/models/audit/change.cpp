/*
 * Appends change events to a table of bounded length and reads them back newest first. Recording
 * inserts the event and trims the old rows inside one transaction, with the commit as the last
 * step. Reading pages backwards by id: the lowest id of one page, passed as `before`, starts the
 * next.
 */
#include "models/audit/change.h"

#include "db/store/store.h"

#include <array>
#include <string>

namespace audit {

namespace {

// Everything at or below the event `kept` places under the newest goes; with
// fewer rows the inner query finds nothing and nothing goes.
const std::string kTrim =
    "DELETE FROM `changes` WHERE `id` <= (SELECT `id` FROM `changes` ORDER BY `id` DESC LIMIT 1 OFFSET ?)";

}  // namespace

errorsCheck::Status Record(db::Pool& pool, Change& c, std::int64_t kept) {
  store::Transaction tx(pool);
  if (auto begun = tx.Begin(); !begun) return begun;
  c.ID = 0;
  if (auto created = store::Create(pool, c, &tx); !created) return created;
  // With kept = 100 and ids 1 to 103, the offset skips 103 down to 4 and lands on 3, so ids 1 to 3
  // go and 100 rows stay.
  std::array<store::Slot, 1> bind{store::Slot{.name = "kept", .kind = record::Kind::Int64, .target = &kept}};
  if (auto trimmed = store::Execute(tx.Connection(), kTrim, bind); !trimmed) return std::unexpected(trimmed.error());
  return tx.Commit();
}

errorsCheck::Status VisitNewest(db::Pool& pool, std::int64_t limit, std::optional<std::int64_t> before,
                                const std::function<void(const Change&)>& visit) {
  std::int64_t below = before.value_or(0);
  std::array<store::Slot, 2> binds{store::Slot{.name = "before", .kind = record::Kind::Int64, .target = &below},
                                   store::Slot{.name = "limit", .kind = record::Kind::Int64, .target = &limit}};
  // Without `before` the SQL has one placeholder, so the first slot is dropped and the limit takes
  // its place.
  if (!before)
    return store::ForEachWhere<Change>(pool, "", "ORDER BY `id` DESC LIMIT ?", std::span(binds).subspan(1), visit);
  return store::ForEachWhere<Change>(pool, "`id` < ?", "ORDER BY `id` DESC LIMIT ?", binds, visit);
}

}  // namespace audit
