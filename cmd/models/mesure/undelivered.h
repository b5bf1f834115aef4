#pragma once
// The stored measurements that the ERP has not taken.

#include "errorsCheck/errors.h"

#include <cstdint>

namespace db {
class Pool;
}

namespace mesure {

// The records whose post to the ERP failed: "ERR" in their delivery column.
errorsCheck::Result<std::int64_t> CountUndelivered(db::Pool& pool);

}  // namespace mesure
