/*
 * Keeps the stored configuration, calibration and ERP settings in memory as immutable snapshots.
 * Load fills them from the database, each Set replaces one, and the getters copy a pointer under
 * the same mutex, so a reader keeps a consistent record while a later Set swaps in the next.
 */
#include "tasks/livesettings/livesettings.h"

#include "store/db/store.h"

#include <utility>

namespace apiserver::livesettings {

// erp_ is built from the member, as the parameter has been moved from by then; this needs
// erpDefaults_ declared before erp_.
LiveSettings::LiveSettings(settings::OneSIntegrationGroup erpDefaults)
    : erpDefaults_(std::move(erpDefaults)),
      calibration_(std::make_shared<const calibration::Calibration>()),
      erp_(std::make_shared<const erp::SOAPAuthData>(erp::Effective({}, erpDefaults_))) {}

errors::Status LiveSettings::Load(db::Pool& pool) {
  auto configuration = db::Last<configuration::Configuration>(pool);
  if (!configuration && configuration.error().kind != errors::Kind::NotFound) {
    return std::unexpected(configuration.error());
  }
  auto calibration = calibration::Last(pool);
  if (!calibration && calibration.error().kind != errors::Kind::NotFound) {
    return std::unexpected(calibration.error());
  }
  auto erp = erp::NewConnection(pool, erpDefaults_);
  if (!erp) return std::unexpected(erp.error());
  // Taken only once all three reads have succeeded: a failure leaves every earlier snapshot in
  // place, and readers never wait on the database.
  std::lock_guard lock(mu_);
  if (configuration) configuration_ = std::make_shared<const configuration::Configuration>(std::move(*configuration));
  if (calibration) calibration_ = std::make_shared<const calibration::Calibration>(*calibration);
  erp_ = std::make_shared<const erp::SOAPAuthData>(std::move(*erp));
  return {};
}

std::shared_ptr<const configuration::Configuration> LiveSettings::Configuration() const {
  std::lock_guard lock(mu_);
  return configuration_;
}

std::shared_ptr<const calibration::Calibration> LiveSettings::Calibration() const {
  std::lock_guard lock(mu_);
  return calibration_;
}

std::shared_ptr<const erp::SOAPAuthData> LiveSettings::Erp() const {
  std::lock_guard lock(mu_);
  return erp_;
}

bool LiveSettings::UseBarcodeScanner() const {
  // One snapshot serves both the null test and the flag, so a Set in between cannot mix two
  // records.
  auto c = Configuration();
  return c && c->UseBarcodeScanner;
}

void LiveSettings::Set(configuration::Configuration stored) {
  auto next = std::make_shared<const configuration::Configuration>(std::move(stored));
  std::lock_guard lock(mu_);
  configuration_ = std::move(next);
}

void LiveSettings::Set(const calibration::Calibration& stored) {
  auto next = std::make_shared<const calibration::Calibration>(stored);
  std::lock_guard lock(mu_);
  calibration_ = std::move(next);
}

void LiveSettings::Set(const erp::SOAPAuthData& stored) {
  // The stored record may have empty fields, so the defaults are merged in on each Set, before the
  // lock is taken.
  auto next = std::make_shared<const erp::SOAPAuthData>(erp::Effective(stored, erpDefaults_));
  std::lock_guard lock(mu_);
  erp_ = std::move(next);
}

}  // namespace apiserver::livesettings
