/*
 * Counts the stored configuration rows and compares the count with a threshold; a count equal to n
 * gives false.
 */
#include "models/configuration/database.h"

#include "db/store/store.h"
#include "logging/log.h"

namespace configuration {

std::int64_t AmountOfRecords() { return store::AmountOfRecords<Configuration>(); }

bool IsAmountRecordsMoreThanNumber(std::int64_t n) {
  std::int64_t count = AmountOfRecords();
  logging::Println("Configuration (amount : check) - ", count, ":", n);
  return count > n;
}

}  // namespace configuration
