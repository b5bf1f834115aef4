#pragma once
// The bounded history of measurements.
//
// Thread-safety: every function may run on any thread. SaveToDatabase holds one
// lock for the whole save, so the count, the pruning and the insert of two saves
// never interleave and the history bound holds exactly.

#include "errorsCheck/errors.h"
#include "models/mesure/mesure.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace mesure {

// Prunes the oldest record while the history holds more than
// MesurementHistorySize, stores m (its id written back) and files the photo at
// temppath under that id. The stored record, or the error; a failed photo step
// leaves the new row behind with the photo text it was created with.
errorsCheck::Result<Mesure> SaveToDatabase(Mesure& m, const std::string& temppath);

// Every record in ascending id order for an empty id, else the one record with
// that id ("record not found" when there is none).
errorsCheck::Result<std::vector<Mesure>> GetList(std::string_view id);
// The records GetList would give, each handed to visit in turn without
// holding them all, for replies that are written as they are read.
errorsCheck::Status VisitList(std::string_view id, const std::function<void(const Mesure&)>& visit);

// Writes the non-empty fields of m to the row with m's id; returns m as given.
errorsCheck::Result<Mesure> Update(const Mesure& m);

// "ID is empty", or "No row affected" unless exactly one row was deleted. The
// photo file stays.
errorsCheck::Status Delete(std::string_view id);

// The record with the largest id; "record not found" on an empty store.
errorsCheck::Result<Mesure> Last();

// Last()'s id; 0 on an empty store or any error.
std::uint64_t GetLastMesureId();

std::int64_t AmountOfRecords();
bool IsAmountRecordsMoreThanNumber(std::int64_t amountCheck);

// About how many rows the whole list has, found without counting them (a
// count reads the whole table): the span of the ids, at most what the history
// keeps. 0 on an empty store.
std::size_t ListSizeEstimate();

// The id a text selects: a decimal integer, optionally signed, leading zeros
// allowed; none for any other text or a value no record can have.
std::optional<std::uint64_t> IdFromText(std::string_view id);

}  // namespace mesure
