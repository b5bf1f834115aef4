#pragma once
// The records that travel through the exchange files with the measuring core.
// Written compactly with every key in table order; read leniently.

#include "base/errors/errors.h"
#include "base/metrics/registry.h"
#include "base/record/json.h"
#include "base/record/record.h"
#include "base/settings/settings.h"
#include "domain/calibration/calibration.h"
#include "domain/measurement/measurement.h"
#include "domain/photo/photo.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace apiserver::corefiles {

// A command without values: "MEASURE", "CALIBRATE", "APPLICATION_STOP".
struct Request {
  std::string COMMAND;
};

// The answer to "CALIBRATE" and "SET_CONFIGURATION"; written as {} when false.
struct ResponseStatus {
  bool STATUS = false;
};

// The answer to "MEASURE" and every unprompted reading.
struct ResponseMeasure {
  bool MEASURE_ERROR_EMPTY_W = false;
  bool MEASURE_ERROR_EMPTY_X = false;
  bool MEASURE_ERROR_EMPTY_Y = false;
  bool MEASURE_ERROR_EMPTY_Z = false;
  bool MEASURE_ERROR_HANDS_DETECTED = false;
  bool SERVER_ERROR_NO_LIDAR = false;
  bool SERVER_ERROR_NO_SCALES = false;
  bool STATUS = false;
  double X = 0;
  double Y = 0;
  double Z = 0;
  double W = 0;
};

// "SET_CONFIGURATION": the grid switch, then every value of the calibration
// but its id, in the calibration's table order under the field names the core
// knows them by, each written even when 0 or false.
std::string CalibrationRequest(const calibration::Calibration& c, bool showGrid);

// Decodes one of the core's files: one JSON object, white space around it
// allowed; anything else, "null" included, is an error.
template <class R>
errors::Status Decode(std::string_view text, R& out);

// A fresh measurement from the core's numbers, truncated toward zero, stamped
// now in web's TimeFormat, with a temporary copy of the core's photo (core's
// PhotoPath) in web's StaticPhotoPath. A core photo that is not a whole PNG
// once wait is spent is left out: the measurement has no photo, a warning is
// logged and notWhole counts it.
measurement::Measurement ReturnModelsMeasure(const ResponseMeasure& r, const settings::JsonfilerGroup& core,
                                             const settings::WebserverGroup& web, const photo::PhotoWait& wait,
                                             metrics::Counter& notWhole);

}  // namespace apiserver::corefiles

// clang-format off
template <>
struct apiserver::record::Traits<apiserver::corefiles::Request> {
  using R = apiserver::corefiles::Request;
  static constexpr std::string_view name = "Request";
  static constexpr auto fields = std::to_array<Field<R>>({
      {.name = "COMMAND", .json = "COMMAND", .form = Json::OmitEmpty, .member = &R::COMMAND},
  });
};

template <>
struct apiserver::record::Traits<apiserver::corefiles::ResponseStatus> {
  using R = apiserver::corefiles::ResponseStatus;
  static constexpr std::string_view name = "ResponseStatus";
  static constexpr auto fields = std::to_array<Field<R>>({
      {.name = "STATUS", .json = "STATUS", .form = Json::OmitEmpty, .member = &R::STATUS},
  });
};

template <>
struct apiserver::record::Traits<apiserver::corefiles::ResponseMeasure> {
  using R = apiserver::corefiles::ResponseMeasure;
  static constexpr std::string_view name = "ResponseMesure";
  static constexpr auto fields = std::to_array<Field<R>>({
      {.name = "MEASURE_ERROR_EMPTY_W",        .json = "MEASURE_ERROR_EMPTY_W",        .member = &R::MEASURE_ERROR_EMPTY_W},
      {.name = "MEASURE_ERROR_EMPTY_X",        .json = "MEASURE_ERROR_EMPTY_X",        .member = &R::MEASURE_ERROR_EMPTY_X},
      {.name = "MEASURE_ERROR_EMPTY_Y",        .json = "MEASURE_ERROR_EMPTY_Y",        .member = &R::MEASURE_ERROR_EMPTY_Y},
      {.name = "MEASURE_ERROR_EMPTY_Z",        .json = "MEASURE_ERROR_EMPTY_Z",        .member = &R::MEASURE_ERROR_EMPTY_Z},
      {.name = "MEASURE_ERROR_HANDS_DETECTED", .json = "MEASURE_ERROR_HANDS_DETECTED", .member = &R::MEASURE_ERROR_HANDS_DETECTED},
      {.name = "SERVER_ERROR_NO_LIDAR",        .json = "SERVER_ERROR_NO_LIDAR",        .member = &R::SERVER_ERROR_NO_LIDAR},
      {.name = "SERVER_ERROR_NO_SCALES",       .json = "SERVER_ERROR_NO_SCALES",       .member = &R::SERVER_ERROR_NO_SCALES},
      {.name = "STATUS",                       .json = "STATUS",                       .member = &R::STATUS},
      {.name = "X",                            .json = "X",                            .member = &R::X},
      {.name = "Y",                            .json = "Y",                            .member = &R::Y},
      {.name = "Z",                            .json = "Z",                            .member = &R::Z},
      {.name = "W",                            .json = "W",                            .member = &R::W},
  });
};
// clang-format on

namespace apiserver::corefiles {

template <class R>
errors::Status Decode(std::string_view text, R& out) {
  std::size_t start = text.find_first_not_of(" \t\r\n");
  if (start != std::string_view::npos && text[start] != '{')
    return errors::Fail(
        fmt::format("json: cannot unmarshal non-object into value of type {}", record::Traits<R>::name));
  return record::FromJson(text, out);
}

}  // namespace apiserver::corefiles
