#include "system/configurator/configprepeare.h"

#include "db/store/store.h"
#include "logging/log.h"
#include "models/calibration/calibration.h"
#include "models/configuration/configuration.h"
#include "models/network/network.h"
#include "settings/settings.h"

#include <filesystem>
#include <system_error>

namespace configurator {

namespace {

void createDirectory(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);  // mode 0777 less the umask
}

// Inserts the record made by defaults into its table when the table holds no row.
template <record::Stored R>
void createCollection(db::Pool& pool, R (*defaults)(), std::string_view existing, std::string_view creating) {
  if (store::IsAmountRecordsMoreThanNumber<R>(pool, 0)) {
    logging::Println(existing);
    return;
  }
  logging::Println(creating);
  R r = defaults();
  (void)store::Create(pool, r);  // a failed insert is tried again at the next start
}

}  // namespace

void DirectoryStructPrepeare() {
  const std::string& photos = settings::AppConfig.Webserver.StaticPhotoPath;
  // Without a photo folder there is nothing to make, least of all "/temp".
  if (photos.empty()) return;
  createDirectory(photos);
  createDirectory(photos + "/temp");
}

void DBAppSettingsPrepeare(db::Pool& pool) {
  logging::Println("Db prepearinig");
  createCollection(pool, network::ReturnDefaultNetworkSettings, "network exist, skiping", "netowrk is null, creating");
  createCollection(pool, configuration::ReturnDefaultConfigurationSettings, "configuration exist, skiping",
                   "configuration is null, creating");
  createCollection(pool, calibration::ReturnDefaultCalibrationSettings, "calibration exist, skiping",
                   "calibration is null, creating");
}

}  // namespace configurator
