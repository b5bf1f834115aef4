#pragma once
// The live message the front ends get over the WebSocket: the station's state
// word and, once a parcel is measured, its measurement. Kept apart from the
// stored record: the state, the error and the wait for the database belong to
// the moment, never to the history.

#include "base/record/record.h"
#include "domain/measurement/measurement.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace apiserver::hub {

struct Message {
  std::string State;    // what the station is doing: "idle", "measure", "measure_error", "server_error"
  std::string Error;    // why, for the two error states
  std::string Waiting;  // "storage" while a measured parcel is kept on disk until the database takes it
  std::uint64_t ID = 0;
  std::string Barcode;
  std::string MeasureTime;
  std::int64_t Weight = 0;
  std::int64_t Long = 0;
  std::int64_t Height = 0;
  std::int64_t Width = 0;
  std::string Photo;
  std::string IntegrationCompleted;  // the ERP's outcome once known, empty before
  std::int64_t VolumetricWeight = 0;
  std::int64_t BillableWeight = 0;
  std::uint64_t RepeatOf = 0;  // the earlier record of the same barcode within the repeat window
  std::string RepeatTime;      // and its time
};

// The "measure" message of a parcel: its values, and none of its delivery
// column, which the message carries only once the ERP has answered.
Message Measured(const measurement::Measurement& m);

// A message of a state alone.
inline Message Told(std::string_view state, std::string_view error = {}) {
  return Message{.State = std::string(state), .Error = std::string(error)};
}

}  // namespace apiserver::hub

// The keys, their order and their forms are what the front ends have always
// read; the measurement's own JSON (the REST body) follows the same shape.
template <>
struct apiserver::record::Traits<apiserver::hub::Message> {
  using M = apiserver::hub::Message;
  static constexpr std::string_view name = "Message";
  static constexpr auto fields = std::to_array<Field<M>>({
      {.name = "State", .json = "state", .form = Json::Always, .member = &M::State, .maxLength = 64},
      {.name = "Error", .json = "error", .form = Json::OmitEmpty, .member = &M::Error, .maxLength = 256},
      {.name = "Waiting", .json = "waiting", .form = Json::OmitEmpty, .member = &M::Waiting, .maxLength = 64},
      {.name = "ID", .json = "id", .form = Json::OmitEmpty, .member = &M::ID},
      {.name = "Barcode",
       .json = "barcode",
       .form = Json::OmitEmpty,
       .member = &M::Barcode,
       .maxLength = apiserver::measurement::kMaxBarcodeLength},
      {.name = "MesureTime", .json = "mesuretime", .form = Json::OmitEmpty, .member = &M::MeasureTime, .maxLength = 64},
      {.name = "Weight", .json = "weight", .form = Json::Quoted, .member = &M::Weight},
      {.name = "Long", .json = "long", .form = Json::Quoted, .member = &M::Long},
      {.name = "Height", .json = "height", .form = Json::Quoted, .member = &M::Height},
      {.name = "Widht", .json = "width", .form = Json::Quoted, .member = &M::Width},
      {.name = "Photo", .json = "photo", .form = Json::OmitEmpty, .member = &M::Photo, .maxLength = 512},
      {.name = "IntegrationComplited",
       .json = "deliveredto1c",
       .form = Json::Always,
       .member = &M::IntegrationCompleted,
       .maxLength = 16},
      {.name = "VolumetricWeight", .json = "volumetricweight", .form = Json::OmitEmpty, .member = &M::VolumetricWeight},
      {.name = "BillableWeight", .json = "billableweight", .form = Json::OmitEmpty, .member = &M::BillableWeight},
      {.name = "RepeatOf", .json = "repeatof", .form = Json::OmitEmpty, .member = &M::RepeatOf},
      {.name = "RepeatTime", .json = "repeattime", .form = Json::OmitEmpty, .member = &M::RepeatTime, .maxLength = 64},
  });
};
