#pragma once
// What a fresh station needs before it serves: the photo directories and the
// first-run records.

#include "db/initdb/pool.h"

namespace configurator {

// Creates StaticPhotoPath and its "temp" folder; failures are ignored.
void DirectoryStructPrepeare();

// Inserts the default network, configuration and calibration records into
// tables that hold no row.
void DBAppSettingsPrepeare(db::Pool& pool);

}  // namespace configurator
