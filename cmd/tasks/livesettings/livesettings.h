#pragma once
// The settings the station's pages save (the device configuration, the
// calibration, the ERP connection), held in memory as last stored: the tasks
// that act on them (the scanner on every code, the courier on every post) read
// them here instead of the database. Loaded once at start, after the first-run
// records exist; each handler that stores one of them hands the stored record
// over once its write has succeeded.
//
// Thread-safety: every member may be called from any thread. Each record is an
// immutable snapshot swapped whole under a short lock; readers get a copy of
// the pointer and never hold the lock while they work.

#include "base/errors/errors.h"
#include "base/settings/settings.h"
#include "domain/calibration/calibration.h"
#include "domain/configuration/configuration.h"
#include "domain/erp/soapauthdata.h"
#include "store/db/pool.h"

#include <memory>
#include <mutex>

namespace apiserver::livesettings {

class LiveSettings {
 public:
  // erpDefaults stand in for the ERP record's empty fields (the settings
  // file's onesvestrointegration table). Until Load, nothing is stored: the
  // scanner is off and the ERP record holds the defaults alone.
  explicit LiveSettings(settings::OneSIntegrationGroup erpDefaults);

  // Reads the three records from pool. A record that is not stored keeps its
  // empty value; one that is stored but cannot be read is an error.
  errors::Status Load(db::Pool& pool);

  std::shared_ptr<const configuration::Configuration> Configuration() const;
  std::shared_ptr<const calibration::Calibration> Calibration() const;
  // The effective ERP settings: the stored record with the defaults in place
  // of its empty fields, the method and the Authorization value.
  std::shared_ptr<const erp::SOAPAuthData> Erp() const;
  // The configuration's scanner flag; false while no configuration is stored.
  bool UseBarcodeScanner() const;

  // Each takes a record exactly as it was just stored.
  void Set(configuration::Configuration stored);
  void Set(const calibration::Calibration& stored);
  void Set(const erp::SOAPAuthData& stored);

 private:
  const settings::OneSIntegrationGroup erpDefaults_;
  mutable std::mutex mu_;
  std::shared_ptr<const configuration::Configuration> configuration_;  // null: none stored
  std::shared_ptr<const calibration::Calibration> calibration_;
  std::shared_ptr<const erp::SOAPAuthData> erp_;
};

}  // namespace apiserver::livesettings
