/*
 * Defines the configuration record and its mapping to JSON keys and table columns. The struct
 * holds plain values, and the traits below tie each member, through a member pointer, to its
 * names. The three unit fields also carry a table of names from units.h. A new member needs an
 * entry in the traits too, or code that works from them will not see it.
 */
#pragma once
// The device configuration: display options, language, scanner use, units and
// the time the front end last set.

#include "models/configuration/units.h"
#include "models/record/record.h"

#include <cstdint>
#include <string>

namespace configuration {

struct Configuration {
  std::uint64_t ID = 0;
  bool ShowGrid = false;
  bool ShowWeightScale = false;
  std::string SystemLanguage;
  bool UseBarcodeScanner = false;
  MUnits MesureUnits = 0;
  WUnits WeightUnits = 0;
  VUnits VolumeUnits = 0;
  std::string CurrentTime;
};

// The first-run configuration, its time taken now.
Configuration ReturnDefaultConfigurationSettings();

}  // namespace configuration

// Stands outside the configuration namespace because a template can be specialised only in a
// namespace that encloses it. The struct must be complete by this point, as the entries take
// pointers to its members.
template <>
struct record::Traits<configuration::Configuration> {
  using C = configuration::Configuration;
  static constexpr std::string_view name = "Configuration";
  static constexpr std::string_view table = "configurations";
  // JSON keys cannot be derived from member names: UseBarcodeScanner travels as "usescanner" and
  // CurrentTime as "currenttime". The array takes its length from the list, so adding an entry
  // needs no count changed.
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
       .member = &C::MesureUnits,
       .names = configuration::kMUnitsNames},
      {.name = "WeightUnits",
       .json = "WeightUnits",
       .form = Json::OmitEmpty,
       .column = "weight_units",
       .member = &C::WeightUnits,
       .names = configuration::kWUnitsNames},
      {.name = "VolumeUnits",
       .json = "VolumeUnits",
       .form = Json::OmitEmpty,
       .column = "volume_units",
       .member = &C::VolumeUnits,
       .names = configuration::kVUnitsNames},
      {.name = "CurrentTime",
       .json = "currenttime",
       .form = Json::OmitEmpty,
       .column = "current_time",
       .member = &C::CurrentTime},
  });
};
