/*
 * Counts the stored calibration rows and compares the count with a threshold; a count equal to n
 * gives false.
 */
#include "models/calibration/database.h"

#include "db/store/store.h"
#include "logging/log.h"

namespace calibration {

std::int64_t AmountOfRecords() { return store::AmountOfRecords<Calibration>(); }

bool IsAmountRecordsMoreThanNumber(std::int64_t n) {
  std::int64_t count = AmountOfRecords();
  logging::Println("Calibration (amount : check) - ", count, ":", n);
  return count > n;
}

}  // namespace calibration
