#pragma once
// The JSON document of one parcel that the webhook posts and MQTT publishes.
// Sizes in millimetres, weights in grams, the volume in cm³.

#include "base/record/record.h"
#include "domain/measurement/measurement.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace apiserver::outputs {

struct ParcelDocument {
  std::uint64_t ID = 0;
  std::string Barcode;
  std::string Time;
  std::int64_t Weight = 0;
  std::int64_t Length = 0;
  std::int64_t Width = 0;
  std::int64_t Height = 0;
  double Volume = 0;
  std::int64_t VolumetricWeight = 0;
  std::int64_t BillableWeight = 0;
  std::string Photo;  // absolute URL; empty when the parcel has no photo
  std::string Station;
  std::uint64_t RepeatOf = 0;
};

// The document of m; photoBase is the station's own address ("http://host:port").
ParcelDocument DocumentOf(const measurement::Measurement& m, std::string_view station, std::string_view photoBase);
std::string ParcelJson(const measurement::Measurement& m, std::string_view station, std::string_view photoBase);

}  // namespace apiserver::outputs

template <>
struct apiserver::record::Traits<apiserver::outputs::ParcelDocument> {
  using D = apiserver::outputs::ParcelDocument;
  static constexpr std::string_view name = "Parcel";
  // clang-format off
  static constexpr auto fields = std::to_array<Field<D>>({
      {.name = "ID",               .json = "id",               .member = &D::ID},
      {.name = "Barcode",          .json = "barcode",          .member = &D::Barcode},
      {.name = "Time",             .json = "time",             .member = &D::Time},
      {.name = "Weight",           .json = "weight",           .member = &D::Weight},
      {.name = "Length",           .json = "length",           .member = &D::Length},
      {.name = "Width",            .json = "width",            .member = &D::Width},
      {.name = "Height",           .json = "height",           .member = &D::Height},
      {.name = "Volume",           .json = "volume",           .member = &D::Volume},
      {.name = "VolumetricWeight", .json = "volumetricweight", .member = &D::VolumetricWeight},
      {.name = "BillableWeight",   .json = "billableweight",   .member = &D::BillableWeight},
      {.name = "Photo",            .json = "photo",            .member = &D::Photo},
      {.name = "Station",          .json = "station",          .member = &D::Station},
      {.name = "RepeatOf",         .json = "repeatof",         .form = Json::OmitEmpty, .member = &D::RepeatOf},
  });
  // clang-format on
};
