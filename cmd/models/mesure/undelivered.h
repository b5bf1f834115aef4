#pragma once
// The stored measurements that the ERP has not taken, and the stored outcome
// of each post. The delivery column is the whole state of a delivery: "ERR"
// until the ERP has taken the record, "OK" from then on; empty for a record
// that was never to be posted (one stored through the REST interface).

#include "errorsCheck/errors.h"
#include "models/mesure/mesure.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace db {
class Pool;
}

namespace mesure {

// The records whose post to the ERP failed: "ERR" in their delivery column.
errorsCheck::Result<std::int64_t> CountUndelivered(db::Pool& pool);

// The oldest record with "ERR" whose id is above afterId; none when there is no such record.
errorsCheck::Result<std::optional<Mesure>> NextUndelivered(db::Pool& pool, std::uint64_t afterId);

// Writes outcome ("OK" or "ERR") to the delivery column of the record with
// posted's id while that record still carries posted's barcode: a record
// deleted meanwhile, or given another barcode, keeps its own state. Whether a
// row took it.
errorsCheck::Result<bool> StoreDelivery(db::Pool& pool, const Mesure& posted, std::string_view outcome);

}  // namespace mesure
