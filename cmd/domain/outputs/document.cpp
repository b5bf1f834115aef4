/*
 * Maps a stored measurement to the parcel document for other systems and serialises it through the
 * record's field table.
 */
#include "domain/outputs/document.h"

#include "base/record/json.h"

namespace apiserver::outputs {

// Each size becomes a double before multiplying, so the product cannot overflow an integer: 300 x
// 200 x 100 mm gives 6,000,000 mm³, or 6000 cm³.
ParcelDocument DocumentOf(const measurement::Measurement& m, std::string_view station, std::string_view photoBase) {
  ParcelDocument d{
      .ID = m.ID,
      .Barcode = m.Barcode,
      .Time = m.MeasureTime,
      .Weight = m.Weight,
      .Length = m.Long,
      .Width = m.Width,
      .Height = m.Height,
      .Volume = static_cast<double>(m.Long) * static_cast<double>(m.Width) * static_cast<double>(m.Height) / 1000.0,
      .VolumetricWeight = m.VolumetricWeight,
      .BillableWeight = m.BillableWeight,
      .Station = std::string(station),
      .RepeatOf = m.RepeatOf};
  if (!m.Photo.empty()) {
    // Leading "./" and "/" are dropped so that exactly one slash follows photoBase:
    // "./photos/1.jpg" and "/photos/1.jpg" both end as "/photos/1.jpg".
    std::string_view path = m.Photo;
    while (path.starts_with("./")) path.remove_prefix(2);
    while (path.starts_with('/')) path.remove_prefix(1);
    d.Photo = std::string(photoBase) + "/" + std::string(path);
  }
  return d;
}

std::string ParcelJson(const measurement::Measurement& m, std::string_view station, std::string_view photoBase) {
  return record::ToJson(DocumentOf(m, station, photoBase));
}

}  // namespace apiserver::outputs
