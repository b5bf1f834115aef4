#pragma once
// The stored measurements that the ERP has not taken, and the stored outcome
// of each post. The delivery column is the whole state of a delivery: "ERR"
// until the ERP has taken the record, "OK" from then on; empty for a record
// that was never to be posted (one stored through the REST interface).

#include "base/errors/errors.h"
#include "domain/measurement/measurement.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace apiserver::db {
class Pool;
}

namespace apiserver::measurement {

// The records whose post to the ERP failed: "ERR" in their delivery column.
errors::Result<std::int64_t> CountUndelivered(db::Pool& pool);

// The oldest record with "ERR" whose id is above afterId; none when there is no such record.
errors::Result<std::optional<Measurement>> NextUndelivered(db::Pool& pool, std::uint64_t afterId);

// Writes outcome ("OK" or "ERR") to the delivery column of the record with
// posted's id while that record still carries posted's barcode: a record
// deleted meanwhile, or given another barcode, keeps its own state. Whether a
// row took it.
errors::Result<bool> StoreDelivery(db::Pool& pool, const Measurement& posted, std::string_view outcome);

}  // namespace apiserver::measurement
