#include "domain/corefiles/messages.h"

#include "base/logging/log.h"
#include "base/settings/timeformat.h"
#include "domain/photo/photo.h"

#include <cmath>
#include <limits>
#include <vector>

namespace apiserver::corefiles {

namespace {

// Toward zero; values beyond 64 bits and NaN cannot be a size or a weight.
std::int64_t truncated(double v) {
  if (std::isnan(v)) return 0;
  constexpr double limit = 9223372036854775807.0;
  if (v >= limit) return std::numeric_limits<std::int64_t>::max();
  if (v <= -limit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// The core's name of a calibration value: its field name, but for the one the
// core came to call otherwise.
std::string_view coreKey(std::string_view field) { return field == "PIC_UNITS" ? "DRAW_SIZE" : field; }

}  // namespace

std::string CalibrationRequest(const calibration::Calibration& c, bool showGrid) {
  std::string command = "SET_CONFIGURATION";
  constexpr auto& fields = record::Traits<calibration::Calibration>::fields;
  std::vector<record::Slot> slots{
      {.name = "COMMAND", .kind = record::Kind::String, .target = &command},
      {.name = "SHOW_GRID", .kind = record::Kind::Bool, .target = &showGrid},
  };
  for (const auto& f : fields) {
    if (f.column == "id") continue;
    record::Slot slot = record::detail::SlotOf(c, f, coreKey(f.name));
    slot.form = record::Json::Always;
    slots.push_back(slot);
  }
  std::string out;
  record::AppendJsonObject(out, slots);
  return out;
}

measurement::Measurement ReturnModelsMeasure(const ResponseMeasure& r, const settings::JsonfilerGroup& core,
                                             const settings::WebserverGroup& web, const photo::PhotoWait& wait,
                                             metrics::Counter& notWhole) {
  measurement::Measurement m;
  m.Width = truncated(r.X);
  m.Long = truncated(r.Y);
  m.Height = truncated(r.Z);
  m.Weight = truncated(r.W);
  m.MeasureTime = settings::FormatNow(web.TimeFormat);
  auto copied = photo::CopyPhotoToStaticPath(core.PhotoPath, web.StaticPhotoPath, wait);
  if (!copied) {
    // A photo cut short would be filed as the parcel's for good: the
    // measurement goes on without one, and says so.
    logging::Warning("Warning: measurement without a photo: the core's photo is not a whole PNG:", copied.error().text);
    notWhole.Add();
    return m;
  }
  m.Photo = std::move(*copied);
  return m;
}

}  // namespace apiserver::corefiles
