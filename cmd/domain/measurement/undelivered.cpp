/*
 * Finds measurements whose delivery column holds "ERR" and writes the outcome of a post back to
 * that column. Counting and searching share one condition, so they agree on what is undelivered.
 */
#include "domain/measurement/undelivered.h"

#include "store/db/store.h"

#include <array>
#include <string>

namespace apiserver::measurement {

namespace {

constexpr std::string_view kUndelivered = "`integration_complited` = 'ERR'";

}  // namespace

errors::Result<std::int64_t> CountUndelivered(db::Pool& pool) {
  return db::CountWhere<Measurement>(pool, kUndelivered, {});
}

errors::Result<std::optional<Measurement>> NextUndelivered(db::Pool& pool, std::uint64_t afterId) {
  static const std::string where = std::string(kUndelivered) + " AND `id` > ?";
  // The bound is strict, so passing the id of the record just returned moves on to the next one,
  // even if that record is still "ERR".
  std::array<db::Slot, 1> binds{db::Slot{.name = "id", .kind = record::Kind::Uint64, .target = &afterId}};
  std::optional<Measurement> found;
  auto st = db::ForEachWhere<Measurement>(pool, where, "ORDER BY `id` LIMIT 1", binds,
                                          [&](const Measurement& m) { found = m; });
  if (!st) return std::unexpected(st.error());
  return found;
}

errors::Result<bool> StoreDelivery(db::Pool& pool, const Measurement& posted, std::string_view outcome) {
  static const std::string sql = "UPDATE `" + std::string(record::Traits<Measurement>::table) +
                                 "` SET `integration_complited` = ? WHERE `id` = ? AND `barcode` = ?";
  // The slots point at their values, so these copies must live until the statement has run.
  std::string value(outcome);
  std::uint64_t id = posted.ID;
  std::string barcode = posted.Barcode;
  std::array<db::Slot, 3> binds{db::Slot{.name = "integration_complited", .target = &value},
                                db::Slot{.name = "id", .kind = record::Kind::Uint64, .target = &id},
                                db::Slot{.name = "barcode", .target = &barcode}};
  auto lease = pool.Acquire();
  auto changed = db::Execute(*lease, sql, binds);
  if (!changed) return std::unexpected(changed.error());
  // No matching row is a plain false, not an error: the id is gone or its barcode differs.
  return *changed > 0;
}

}  // namespace apiserver::measurement
