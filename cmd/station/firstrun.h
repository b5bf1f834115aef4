#pragma once
// What a fresh station needs before it serves: the photo directories and the
// first-run records.

#include "store/db/pool.h"

#include <string>
#include <string_view>

namespace apiserver::station {

// Creates the photo folder (the StaticPhotoPath setting) and its "temp"
// folder; failures are ignored.
void PreparePhotoFolders(const std::string& photoFolder);

// Inserts the default network, configuration and calibration records into
// tables that hold no row: the network's pass phrase is defaultWifiPass, the
// configuration's time is written in timeLayout.
void InsertDefaultRecords(db::Pool& pool, const std::string& defaultWifiPass, std::string_view timeLayout);

}  // namespace apiserver::station
