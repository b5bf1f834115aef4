#pragma once

#include "models/network/network.h"

#include <cstdint>

namespace network {

std::int64_t AmountOfRecords();
// Whether the table holds more than n rows; logs the count.
bool IsAmountRecordsMoreThanNumber(std::int64_t n);

}  // namespace network
