#pragma once
// The device configuration: display options, language, scanner use, units and
// the time the front end last set.

#include "base/errors/errors.h"
#include "base/record/record.h"
#include "domain/configuration/units.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace apiserver::db {
class Pool;
}  // namespace apiserver::db

namespace apiserver::configuration {

struct Configuration {
  std::uint64_t ID = 0;
  bool ShowGrid = false;
  bool ShowWeightScale = false;
  std::string SystemLanguage;
  bool UseBarcodeScanner = false;
  MUnits MeasureUnits = 0;
  WUnits WeightUnits = 0;
  VUnits VolumeUnits = 0;
  std::string CurrentTime;
};

// The first-run configuration, its time taken now and written in timeLayout
// (the TimeFormat setting).
Configuration ReturnDefaultConfigurationSettings(std::string_view timeLayout);

// The latest configuration (highest id); on failure, an empty table included,
// the default configuration (its time in timeLayout) together with the error,
// so callers that need only a usable record may ignore the error.
struct Loaded {
  Configuration config;
  std::optional<errors::Error> error;
};
Loaded GetConfigurationSettings(db::Pool& pool, std::string_view timeLayout);

// Stores c whole as row 1. The clock is set only from a time the request
// gave: when c carries one, it must follow timeLayout strictly (else nothing
// is stored and the error says so) and the system clock is set from it, also
// when the row could not be written (the operator asked for the time; the
// error tells them about the rest). c unchanged, or the error.
errors::Result<Configuration> UpdateDatabase(db::Pool& pool, const Configuration& c, std::string_view timeLayout);

// Stores c whole as row 1 and leaves the clock alone: a stored time is the
// moment of an earlier save, never the time now.
errors::Result<Configuration> StoreConfiguration(db::Pool& pool, const Configuration& c);

// Sets the system clock: `date --set` with CurrentTime less its dots.
errors::Status SetData(const Configuration& c);

std::int64_t AmountOfRecords(db::Pool& pool);
bool IsAmountRecordsMoreThanNumber(db::Pool& pool, std::int64_t k);

}  // namespace apiserver::configuration

template <>
struct apiserver::record::Traits<apiserver::configuration::Configuration> {
  using C = apiserver::configuration::Configuration;
  static constexpr std::string_view name = "Configuration";
  static constexpr std::string_view table = "configurations";
  static constexpr auto fields = std::to_array<Field<C>>({
      {.name = "ID", .json = "ID", .form = Json::OmitEmpty, .column = "id", .member = &C::ID},
      {.name = "ShowGrid", .json = "ShowGrid", .form = Json::OmitEmpty, .column = "show_grid", .member = &C::ShowGrid},
      {.name = "ShowWeightScale",
       .json = "ShowWeightScale",
       .form = Json::OmitEmpty,
       .column = "show_weight_scale",
       .member = &C::ShowWeightScale},
      {.name = "SystemLanguage",
       .json = "SystemLanguage",
       .form = Json::OmitEmpty,
       .column = "system_language",
       .member = &C::SystemLanguage},
      {.name = "UseBarcodeScanner",
       .json = "usescanner",
       .form = Json::OmitEmpty,
       .column = "use_barcode_scanner",
       .member = &C::UseBarcodeScanner},
      {.name = "MesureUnits",
       .json = "MesureUnits",
       .form = Json::OmitEmpty,
       .column = "mesure_units",
       .member = &C::MeasureUnits,
       .names = apiserver::configuration::kMUnitsNames},
      {.name = "WeightUnits",
       .json = "WeightUnits",
       .form = Json::OmitEmpty,
       .column = "weight_units",
       .member = &C::WeightUnits,
       .names = apiserver::configuration::kWUnitsNames},
      {.name = "VolumeUnits",
       .json = "VolumeUnits",
       .form = Json::OmitEmpty,
       .column = "volume_units",
       .member = &C::VolumeUnits,
       .names = apiserver::configuration::kVUnitsNames},
      {.name = "CurrentTime",
       .json = "currenttime",
       .form = Json::OmitEmpty,
       .column = "current_time",
       .member = &C::CurrentTime},
  });
};
