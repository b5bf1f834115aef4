#include "domain/corefiles/messages.h"

#include "base/logging/log.h"
#include "base/settings/timeformat.h"
#include "domain/photo/photo.h"

#include <cmath>
#include <limits>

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

}  // namespace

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
