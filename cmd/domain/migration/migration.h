#pragma once
// Creates the tables (the seven of the settings and measurements, the audit
// trail's and the waiting parcels') or adds the columns they lack; never removes or alters a
// column and never changes a row. A measurement table made before its ids were
// handed out by AUTOINCREMENT is made anew with it, its rows and ids kept.

#include "store/db/pool.h"

namespace apiserver::migration {

// Failures are logged and go no further: the operations on a table that could
// not be made fail later with the database's own error.
void Migrate(db::Pool& dbc);

}  // namespace apiserver::migration
