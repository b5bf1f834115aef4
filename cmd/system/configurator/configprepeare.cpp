#include "system/configurator/configprepeare.h"

#include "db/store/store.h"
#include "logging/log.h"
#include "models/calibration/database.h"
#include "models/configuration/database.h"
#include "models/network/database.h"
#include "settings/settings.h"

#include <filesystem>
#include <system_error>

namespace configurator {

namespace {

void createDirectory(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);  // mode 0777 less the umask
}

void createNetworkCollection() {
  if (network::IsAmountRecordsMoreThanNumber(0)) {
    logging::Println("network exist, skiping");
    return;
  }
  logging::Println("netowrk is null, creating");
  auto n = network::ReturnDefaultNetworkSettings();
  (void)store::Create(n);
}

void createConfigurationCollection() {
  if (configuration::IsAmountRecordsMoreThanNumber(0)) {
    logging::Println("configuration exist, skiping");
    return;
  }
  logging::Println("configuration is null, creating");
  auto c = configuration::ReturnDefaultConfigurationSettings();
  (void)store::Create(c);
}

void createCalibrationCollection() {
  if (calibration::IsAmountRecordsMoreThanNumber(0)) {
    logging::Println("calibration exist, skiping");
    return;
  }
  logging::Println("calibration is null, creating");
  auto c = calibration::ReturnDefaultCalibrationSettings();
  (void)store::Create(c);
}

}  // namespace

void DirectoryStructPrepeare() {
  const std::string& photos = settings::AppConfig.Webserver.StaticPhotoPath;
  // Without a photo folder there is nothing to make, least of all "/temp".
  if (photos.empty()) return;
  createDirectory(photos);
  createDirectory(photos + "/temp");
}

void DBAppSettingsPrepeare() {
  logging::Println("Db prepearinig");
  createNetworkCollection();
  createConfigurationCollection();
  createCalibrationCollection();
}

}  // namespace configurator
