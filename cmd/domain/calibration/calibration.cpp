#include "domain/calibration/calibration.h"

#include "base/errors/check.h"
#include "base/logging/log.h"
#include "base/record/logform.h"
#include "store/db/store.h"

namespace apiserver::calibration {

Calibration ReturnDefaultCalibrationSettings() {
  return Calibration{
      .VISUAL_PRESET = 5,
      .DIGITAL_GAIN = 2,
      .MIN_DEPTH = 29,
      .MAX_DEPTH = 100000,
      .MIN_AREA = 15000,
      .MAX_AREA = 20000000,
      .FOW_WIDTH = 7000,
      .FOW_HEIGHT = 5500,
      .REGION_WIDTH = 58000,
      .REGION_HEIGHT = 47000,
      .REGION_OFFSET_X = 58000,
      .REGION_OFFSET_Y = 47000,
      .PIC_UNITS = true,
  };
}

errors::Result<Calibration> Last(db::Pool& pool) { return db::Last<Calibration>(pool); }

errors::Result<Calibration> Update(db::Pool& pool, const Calibration& c) {
  if (auto done = db::UpdateNonEmpty(pool, c); !done) return std::unexpected(done.error());
  return c;
}

errors::Result<Calibration> UpdateDatabase(db::Pool& pool, Calibration c) {
  auto current = Last(pool);
  if (!current) {
    errors::CheckError(current, errors::kUnableToDeleteOldestRecord);
    return current;
  }
  c.ID = 1;
  logging::Println("Old calib", record::LogForm(*current));
  logging::Println("New calib", record::LogForm(c));
  auto updated = Update(pool, c);
  errors::CheckError(updated, errors::kUnableToCreateNewItem);
  return updated;
}

errors::Status CheckRanges(const Calibration& current, const Calibration& change) {
  auto over = [](std::uint32_t changed, std::uint32_t kept) { return changed != 0 ? changed : kept; };
  if (over(change.MIN_DEPTH, current.MIN_DEPTH) > over(change.MAX_DEPTH, current.MAX_DEPTH))
    return errors::Fail("depth_min is greater than depth_max", errors::Kind::Invalid);
  if (over(change.MIN_AREA, current.MIN_AREA) > over(change.MAX_AREA, current.MAX_AREA))
    return errors::Fail("area_min is greater than area_max", errors::Kind::Invalid);
  return {};
}

errors::Status Restore(db::Pool& pool, Calibration c) {
  c.ID = 1;
  // Row 1 is the only row ever written; restoring must not create it.
  if (auto row = db::Find<Calibration>(pool, 1); !row) return std::unexpected(row.error());
  return db::Save(pool, c);
}

std::int64_t AmountOfRecords(db::Pool& pool) { return db::AmountOfRecords<Calibration>(pool); }

bool IsAmountRecordsMoreThanNumber(db::Pool& pool, std::int64_t n) {
  return db::IsAmountRecordsMoreThanNumber<Calibration>(pool, n);
}

}  // namespace apiserver::calibration
