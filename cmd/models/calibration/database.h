#pragma once

#include "models/calibration/calibration.h"

#include <cstdint>

namespace calibration {

std::int64_t AmountOfRecords();
// Whether the table holds more than n rows; logs the count.
bool IsAmountRecordsMoreThanNumber(std::int64_t n);

}  // namespace calibration
