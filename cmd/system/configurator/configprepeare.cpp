#include "system/configurator/configprepeare.h"

#include "db/store/store.h"
#include "logging/log.h"
#include "models/calibration/calibration.h"
#include "models/configuration/configuration.h"
#include "models/network/network.h"

#include <filesystem>
#include <system_error>

namespace configurator {

namespace {

void createDirectory(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);  // mode 0777 less the umask
}

// Inserts the record made by defaults into its table when the table holds no row.
template <record::Stored R, class Make>
void createCollection(db::Pool& pool, const Make& defaults, std::string_view existing, std::string_view creating) {
  if (store::IsAmountRecordsMoreThanNumber<R>(pool, 0)) {
    logging::Println(existing);
    return;
  }
  logging::Println(creating);
  R r = defaults();
  (void)store::Create(pool, r);  // a failed insert is tried again at the next start
}

}  // namespace

void DirectoryStructPrepeare(const std::string& photos) {
  // Without a photo folder there is nothing to make, least of all "/temp".
  if (photos.empty()) return;
  createDirectory(photos);
  createDirectory(photos + "/temp");
}

void DBAppSettingsPrepeare(db::Pool& pool, const std::string& defaultWifiPass, std::string_view timeLayout) {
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

}  // namespace configurator
