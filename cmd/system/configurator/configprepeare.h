#pragma once
// What a fresh station needs before it serves: the photo directories and the
// first-run records.

namespace configurator {

// Creates StaticPhotoPath and its "temp" folder; failures are ignored.
void DirectoryStructPrepeare();

// Inserts the default network, configuration and calibration records into
// tables that hold no row.
void DBAppSettingsPrepeare();

}  // namespace configurator
