#include "station/firstrun.h"

#include "base/logging/log.h"
#include "domain/calibration/calibration.h"
#include "domain/configuration/configuration.h"
#include "domain/network/mode.h"
#include "store/db/store.h"

#include <filesystem>
#include <system_error>

namespace apiserver::station {

namespace {

void createDirectory(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);  // mode 0777 less the umask
}

// Inserts the record made by defaults into its table when the table holds no row.
template <record::Stored R, class Make>
void createCollection(db::Pool& pool, const Make& defaults, std::string_view existing, std::string_view creating) {
  if (db::IsAmountRecordsMoreThanNumber<R>(pool, 0)) {
    logging::Println(existing);
    return;
  }
  logging::Println(creating);
  R r = defaults();
  (void)db::Create(pool, r);  // a failed insert is tried again at the next start
}

}  // namespace

void PreparePhotoFolders(const std::string& photos) {
  // Without a photo folder there is nothing to make, least of all "/temp".
  if (photos.empty()) return;
  createDirectory(photos);
  createDirectory(photos + "/temp");
}

void InsertDefaultRecords(db::Pool& pool, const std::string& defaultWifiPass, std::string_view timeLayout) {
  logging::Println("Db prepearinig");
  createCollection<network::Network>(
      pool, [&] { return network::ReturnDefaultNetworkSettings(defaultWifiPass); }, "network exist, skiping",
      "netowrk is null, creating");
  createCollection<configuration::Configuration>(
      pool, [&] { return configuration::ReturnDefaultConfigurationSettings(timeLayout); },
      "configuration exist, skiping", "configuration is null, creating");
  createCollection<calibration::Calibration>(pool, calibration::ReturnDefaultCalibrationSettings,
                                             "calibration exist, skiping", "calibration is null, creating");
}

}  // namespace apiserver::station
