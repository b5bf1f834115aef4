#include "domain/audit/change.h"

#include "store/db/store.h"

#include <array>
#include <string>

namespace apiserver::audit {

namespace {

// Everything at or below the event `kept` places under the newest goes; with
// fewer rows the inner query finds nothing and nothing goes.
const std::string kTrim =
    "DELETE FROM `changes` WHERE `id` <= (SELECT `id` FROM `changes` ORDER BY `id` DESC LIMIT 1 OFFSET ?)";

}  // namespace

errors::Status Record(db::Pool& pool, Change& c, std::int64_t kept) {
  db::Transaction tx(pool);
  if (auto begun = tx.Begin(); !begun) return begun;
  c.ID = 0;
  if (auto created = db::Create(pool, c, &tx); !created) return created;
  std::array<db::Slot, 1> bind{db::Slot{.name = "kept", .kind = record::Kind::Int64, .target = &kept}};
  if (auto trimmed = db::Execute(tx.Connection(), kTrim, bind); !trimmed) return std::unexpected(trimmed.error());
  return tx.Commit();
}

errors::Status VisitNewest(db::Pool& pool, std::int64_t limit, std::optional<std::int64_t> before,
                           const std::function<void(const Change&)>& visit) {
  std::int64_t below = before.value_or(0);
  std::array<db::Slot, 2> binds{db::Slot{.name = "before", .kind = record::Kind::Int64, .target = &below},
                                db::Slot{.name = "limit", .kind = record::Kind::Int64, .target = &limit}};
  if (!before)
    return db::ForEachWhere<Change>(pool, "", "ORDER BY `id` DESC LIMIT ?", std::span(binds).subspan(1), visit);
  return db::ForEachWhere<Change>(pool, "`id` < ?", "ORDER BY `id` DESC LIMIT ?", binds, visit);
}

}  // namespace apiserver::audit
