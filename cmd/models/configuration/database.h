#pragma once

#include "models/configuration/configuration.h"

#include <cstdint>

namespace configuration {

std::int64_t AmountOfRecords();
// Whether the table holds more than n rows; logs the count.
bool IsAmountRecordsMoreThanNumber(std::int64_t n);

}  // namespace configuration
