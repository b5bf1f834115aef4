#pragma once
// Creates the tables (the seven of the settings and measurements, and the
// audit trail's) or adds the columns they lack; never removes or
// alters a column and never changes a row.

#include "db/initdb/pool.h"

namespace db {

// Failures are not reported: the operations on a table that could not be made
// fail later with the database's own error.
void Migrate(Pool& dbc);

}  // namespace db
