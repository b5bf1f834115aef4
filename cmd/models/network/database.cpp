/*
 * Counts the stored network rows and compares the count with a threshold; a count equal to n gives
 * false.
 */
#include "models/network/database.h"

#include "db/store/store.h"
#include "logging/log.h"

namespace network {

std::int64_t AmountOfRecords() { return store::AmountOfRecords<Network>(); }

bool IsAmountRecordsMoreThanNumber(std::int64_t n) {
  std::int64_t count = AmountOfRecords();
  logging::Println("Network (amount : check) - ", count, ":", n);
  return count > n;
}

}  // namespace network
