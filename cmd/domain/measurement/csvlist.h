#pragma once
// The whole history as CSV text, the form of the plain CSV export.
//
// Thread-safety: may run on any thread.

#include "base/errors/errors.h"
#include "store/db/pool.h"

#include <cstdint>
#include <string>

namespace apiserver::measurement {

// Appends the header and every stored record in ascending id order to out.
// historySize bounds the room set aside for the text (see ListSizeEstimate).
errors::Status AppendCsvList(db::Pool& pool, std::int64_t historySize, std::string& out);

}  // namespace apiserver::measurement
