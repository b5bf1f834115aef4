#include "models/mesure/undelivered.h"

#include "db/store/store.h"
#include "models/mesure/mesure.h"

namespace mesure {

errorsCheck::Result<std::int64_t> CountUndelivered(db::Pool& pool) {
  static const std::string sql =
      "SELECT count(*) FROM `" + std::string(record::Traits<Mesure>::table) + "` WHERE `integration_complited` = 'ERR'";
  std::int64_t n = 0;
  store::Slot col{.name = "count", .kind = record::Kind::Int64, .target = &n};
  auto next = [&]() -> std::span<const store::Slot> { return std::span(&col, 1); };
  auto lease = pool.Acquire();
  if (auto st = store::Query(*lease, sql, {}, next, nullptr); !st) return std::unexpected(st.error());
  return n;
}

}  // namespace mesure
