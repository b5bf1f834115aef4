/*
 * Finds the measurements whose delivery column reads 'ERR' and writes the outcome of a post back
 * to it. Feeding each returned id in as the next afterId walks the failed records in ascending
 * order, so one that fails again does not hold up those behind it.
 */
#include "models/mesure/undelivered.h"

#include "db/store/store.h"

#include <array>
#include <string>

namespace mesure {

namespace {

// Shared by the count and the search, so both agree on which records are meant.
constexpr std::string_view kUndelivered = "`integration_complited` = 'ERR'";

}  // namespace

errorsCheck::Result<std::int64_t> CountUndelivered(db::Pool& pool) {
  return store::CountWhere<Mesure>(pool, kUndelivered, {});
}

errorsCheck::Result<std::optional<Mesure>> NextUndelivered(db::Pool& pool, std::uint64_t afterId) {
  static const std::string where = std::string(kUndelivered) + " AND `id` > ?";
  std::array<store::Slot, 1> binds{store::Slot{.name = "id", .kind = record::Kind::Uint64, .target = &afterId}};
  std::optional<Mesure> found;
  auto st =
      store::ForEachWhere<Mesure>(pool, where, "ORDER BY `id` LIMIT 1", binds, [&](const Mesure& m) { found = m; });
  // Finding no row is a success with an empty optional; only a failed query is an error.
  if (!st) return std::unexpected(st.error());
  return found;
}

errorsCheck::Result<bool> StoreDelivery(db::Pool& pool, const Mesure& posted, std::string_view outcome) {
  static const std::string sql = "UPDATE `" + std::string(record::Traits<Mesure>::table) +
                                 "` SET `integration_complited` = ? WHERE `id` = ? AND `barcode` = ?";
  // The slots hold pointers, so these copies must live until Execute returns.
  std::string value(outcome);
  std::uint64_t id = posted.ID;
  std::string barcode = posted.Barcode;
  std::array<store::Slot, 3> binds{store::Slot{.name = "integration_complited", .target = &value},
                                   store::Slot{.name = "id", .kind = record::Kind::Uint64, .target = &id},
                                   store::Slot{.name = "barcode", .target = &barcode}};
  auto lease = pool.Acquire();
  auto changed = store::Execute(*lease, sql, binds);
  if (!changed) return std::unexpected(changed.error());
  return *changed > 0;
}

}  // namespace mesure
