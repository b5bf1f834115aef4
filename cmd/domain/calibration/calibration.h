#pragma once
// The camera and detection settings handed to the measuring core.

#include "base/errors/errors.h"
#include "base/record/record.h"

#include <cstdint>

namespace apiserver::db {
class Pool;
}  // namespace apiserver::db

namespace apiserver::calibration {

struct Calibration {
  std::uint64_t ID = 0;
  std::uint32_t VISUAL_PRESET = 0;
  std::uint32_t DIGITAL_GAIN = 0;
  std::uint32_t MIN_DEPTH = 0;
  std::uint32_t MAX_DEPTH = 0;
  std::uint32_t MIN_AREA = 0;
  std::uint32_t MAX_AREA = 0;
  std::uint32_t FOW_WIDTH = 0;
  std::uint32_t FOW_HEIGHT = 0;
  std::uint32_t REGION_WIDTH = 0;
  std::uint32_t REGION_HEIGHT = 0;
  std::uint32_t REGION_OFFSET_X = 0;
  std::uint32_t REGION_OFFSET_Y = 0;
  bool PIC_UNITS = false;
};

// The first-run calibration.
Calibration ReturnDefaultCalibrationSettings();

// The current calibration: the row with the highest id.
errors::Result<Calibration> Last(db::Pool& pool);
// Writes the non-zero fields of c into the row with c's id; returns c as given.
errors::Result<Calibration> Update(db::Pool& pool, const Calibration& c);
// Stores the non-zero values of c into row 1; returns c with id 1.
errors::Result<Calibration> UpdateDatabase(db::Pool& pool, Calibration c);
// Writes every value of c, zeros included, back into row 1 when that row exists.
errors::Status Restore(db::Pool& pool, Calibration c);

// Refuses a change whose minimum depth or area would exceed its maximum once
// its non-zero values are laid over the current calibration: the core would
// then find nothing on the platform. The text names the JSON keys.
errors::Status CheckRanges(const Calibration& current, const Calibration& change);

std::int64_t AmountOfRecords(db::Pool& pool);
bool IsAmountRecordsMoreThanNumber(db::Pool& pool, std::int64_t n);

}  // namespace apiserver::calibration

template <>
struct apiserver::record::Traits<apiserver::calibration::Calibration> {
  using C = apiserver::calibration::Calibration;
  static constexpr std::string_view name = "Calibration";
  static constexpr std::string_view table = "calibrations";
  static constexpr auto fields = std::to_array<Field<C>>({
      {.name = "ID", .json = "ID", .form = Json::Always, .column = "id", .member = &C::ID},
      {.name = "VISUAL_PRESET",
       .json = "visual_preset",
       .form = Json::OmitEmpty,
       .column = "visual_preset",
       .member = &C::VISUAL_PRESET},
      {.name = "DIGITAL_GAIN",
       .json = "digital_gain",
       .form = Json::OmitEmpty,
       .column = "digital_gain",
       .member = &C::DIGITAL_GAIN},
      {.name = "MIN_DEPTH",
       .json = "depth_min",
       .form = Json::OmitEmpty,
       .column = "min_depth",
       .member = &C::MIN_DEPTH},
      {.name = "MAX_DEPTH",
       .json = "depth_max",
       .form = Json::OmitEmpty,
       .column = "max_depth",
       .member = &C::MAX_DEPTH},
      {.name = "MIN_AREA", .json = "area_min", .form = Json::OmitEmpty, .column = "min_area", .member = &C::MIN_AREA},
      {.name = "MAX_AREA", .json = "area_max", .form = Json::OmitEmpty, .column = "max_area", .member = &C::MAX_AREA},
      {.name = "FOW_WIDTH",
       .json = "fow_width",
       .form = Json::OmitEmpty,
       .column = "fow_w_id_th",
       .member = &C::FOW_WIDTH},
      {.name = "FOW_HEIGHT",
       .json = "fow_height",
       .form = Json::OmitEmpty,
       .column = "fow_height",
       .member = &C::FOW_HEIGHT},
      {.name = "REGION_WIDTH",
       .json = "region_width",
       .form = Json::OmitEmpty,
       .column = "region_w_id_th",
       .member = &C::REGION_WIDTH},
      {.name = "REGION_HEIGHT",
       .json = "region_height",
       .form = Json::OmitEmpty,
       .column = "region_height",
       .member = &C::REGION_HEIGHT},
      {.name = "REGION_OFFSET_X",
       .json = "region_offset_x",
       .form = Json::OmitEmpty,
       .column = "region_offset__x",
       .member = &C::REGION_OFFSET_X},
      {.name = "REGION_OFFSET_Y",
       .json = "region_offset_y",
       .form = Json::OmitEmpty,
       .column = "region_offset__y",
       .member = &C::REGION_OFFSET_Y},
      {.name = "PIC_UNITS",
       .json = "picunits",
       .form = Json::OmitEmpty,
       .column = "pic_units",
       .member = &C::PIC_UNITS},
  });
};
