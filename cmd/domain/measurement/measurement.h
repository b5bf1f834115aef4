#pragma once
// The measurement record: stored history entry and body of the measurement REST
// interface. The live message the front ends get is hub::Message.

#include "base/record/record.h"

#include <cstdint>
#include <string>

namespace apiserver::measurement {

// Parcel labels carry a few dozen characters; two-dimensional codes a few
// hundred at most.
inline constexpr std::uint32_t kMaxBarcodeLength = 256;

struct Measurement {
  // Never stored, always empty: the REST body and the CSV export keep the
  // "state" and "error" keys of the live message they once shared.
  std::string State;
  std::string Error;
  std::uint64_t ID = 0;
  std::string Barcode;
  std::string MeasureTime;
  std::int64_t Weight = 0;
  std::int64_t Long = 0;
  std::int64_t Height = 0;
  std::int64_t Width = 0;
  std::string Photo;
  std::string IntegrationCompleted;  // "OK" once the ERP took it, "ERR" until then; empty when never to be posted
  // Grams, worked out when the record is stored from the volumetric divisor
  // then in force; 0 for records stored before the station knew them.
  std::int64_t VolumetricWeight = 0;
  std::int64_t BillableWeight = 0;
  std::uint64_t RepeatOf = 0;  // the earlier record of the same barcode within the repeat window; 0 when none
  std::int64_t StoredAt = 0;   // seconds since the epoch when the record was stored: the repeat window's clock
  std::string RepeatTime;      // in memory only: the earlier record's time, for the live message
};

}  // namespace apiserver::measurement

template <>
struct apiserver::record::Traits<apiserver::measurement::Measurement> {
  using M = apiserver::measurement::Measurement;
  static constexpr std::string_view name = "Mesure";
  static constexpr std::string_view table = "mesures";
  static constexpr auto fields = std::to_array<Field<M>>({
      {.name = "State", .json = "state", .form = Json::Always, .member = &M::State, .csv = "state", .maxLength = 64},
      {.name = "Error",
       .json = "error",
       .form = Json::OmitEmpty,
       .member = &M::Error,
       .csv = "error",
       .maxLength = 256},
      {.name = "ID", .json = "id", .form = Json::OmitEmpty, .column = "id", .member = &M::ID, .csv = "uid"},
      {.name = "Barcode",
       .json = "barcode",
       .form = Json::OmitEmpty,
       .column = "barcode",
       .member = &M::Barcode,
       .csv = "barcode",
       .maxLength = apiserver::measurement::kMaxBarcodeLength},
      {.name = "MesureTime",
       .json = "mesuretime",
       .form = Json::OmitEmpty,
       .column = "mesure_time",
       .member = &M::MeasureTime,
       .csv = "time",
       .maxLength = 64},
      {.name = "Weight",
       .json = "weight",
       .form = Json::Quoted,
       .column = "weight",
       .member = &M::Weight,
       .csv = "weight"},
      {.name = "Long", .json = "long", .form = Json::Quoted, .column = "long", .member = &M::Long, .csv = "length"},
      {.name = "Height",
       .json = "height",
       .form = Json::Quoted,
       .column = "height",
       .member = &M::Height,
       .csv = "height"},
      {.name = "Widht", .json = "width", .form = Json::Quoted, .column = "widht", .member = &M::Width, .csv = "width"},
      {.name = "Photo",
       .json = "photo",
       .form = Json::OmitEmpty,
       .column = "photo",
       .member = &M::Photo,
       .csv = "photo",
       .maxLength = 512},
      {.name = "IntegrationComplited",
       .json = "deliveredto1c",
       .form = Json::Always,
       .column = "integration_complited",
       .member = &M::IntegrationCompleted,
       .csv = "deliveredto1c",
       .maxLength = 16},
      {.name = "VolumetricWeight",
       .json = "volumetricweight",
       .form = Json::OmitEmpty,
       .column = "volumetric_weight",
       .member = &M::VolumetricWeight},
      {.name = "BillableWeight",
       .json = "billableweight",
       .form = Json::OmitEmpty,
       .column = "billable_weight",
       .member = &M::BillableWeight},
      {.name = "RepeatOf", .json = "repeatof", .form = Json::OmitEmpty, .column = "repeat_of", .member = &M::RepeatOf},
      {.name = "StoredAt", .form = Json::None, .column = "stored_at", .member = &M::StoredAt},
      {.name = "RepeatTime", .form = Json::None, .member = &M::RepeatTime},
  });
};
