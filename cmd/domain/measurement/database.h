#pragma once
// The bounded history of measurements.
//
// A record's photo is <photo folder>/<id>.png, filed by the station; its
// name follows from the id, and no client text can point a record elsewhere.
// The photo folder (the StaticPhotoPath setting) and the history's size (the
// MeasurementHistorySize setting) are given by the caller.
//
// Thread-safety: every function may run on any thread. SaveToDatabase holds the
// photo folder's save lock for the whole save, so the count, the pruning and
// the insert of two saves never interleave and the history bound holds exactly.

#include "base/errors/errors.h"
#include "domain/measurement/measurement.h"
#include "domain/photo/folder.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace apiserver::db {
class Pool;
class Transaction;
}  // namespace apiserver::db

namespace apiserver::measurement {

// Prunes the oldest record while the history holds more than historySize,
// stores m (its id and final photo written back) and files the photo at
// temppath under that id in photos, all in one transaction: either the
// record is stored with its whole photo, or nothing changes (no row, no photo,
// no record pruned) and the error is returned. The row is written once, its
// photo column already final: its id is taken before the insert. temppath must be a photo of the
// temporary folder, or empty for a measurement without a photo; it is removed
// once filed, and stays for another try when the save fails. The pruned
// record's photo goes after the commit.
//
// With options.lockWait, a database another writer holds (or another save of
// this process) is waited for that long at most, then "database is locked"
// (IsLocked). options.alsoInTransaction runs in the save's transaction before
// its commit: what it writes lands with the record or not at all.
struct SaveOptions {
  std::optional<std::chrono::milliseconds> lockWait;
  std::function<errors::Status(db::Transaction&)> alsoInTransaction;
};
errors::Result<Measurement> SaveToDatabase(db::Pool& pool, photo::PhotoFolder& photos, std::int64_t historySize,
                                           Measurement& m, const std::string& temppath,
                                           const SaveOptions& options = {});

// Whether a save failed only because another writer held the database: the
// one failure that passes by itself.
bool IsLocked(const errors::Error& e);

// Removes the photos that no record has and what interrupted saves left in
// photos and its temporary folder; run at start, before anything stores a
// measurement.
void SweepPhotos(db::Pool& pool, const photo::PhotoFolder& photos);

// Every record in ascending id order for an empty id, else the one record with
// that id ("record not found" when there is none).
errors::Result<std::vector<Measurement>> GetList(db::Pool& pool, std::string_view id);
// The records GetList would give, each handed to visit in turn without
// holding them all, for replies that are written as they are read.
errors::Status VisitList(db::Pool& pool, std::string_view id, const std::function<void(const Measurement&)>& visit);

// Writes the non-empty fields of m to the row with m's id; returns m as given.
// A photo other than the record's own is refused and nothing is written. When
// the edit changes a value of a record the ERP has taken, the same transaction
// marks it for delivery again (DeliverAgain) and the returned record says
// "ERR": the ERP holds the old values until it gets the new.
errors::Result<Measurement> Update(db::Pool& pool, const Measurement& m);

// A stored record changed: whoever took it must take it again. Runs in the
// change's own transaction, so the record never shows as taken with values
// nobody took. The courier posts it at its next pass.
errors::Status DeliverAgain(db::Transaction& tx, std::uint64_t id);

// Whether an edit (its non-empty stored fields, as Update writes them) sets a
// value other than the stored one; the delivery outcome is no such value.
bool ChangesStoredValue(const Measurement& stored, const Measurement& edit);

// "ID is empty", or "No row affected" unless exactly one row was deleted. The
// photo file stays.
errors::Status Delete(db::Pool& pool, std::string_view id);

// The record with the largest id; "record not found" on an empty store.
errors::Result<Measurement> Last(db::Pool& pool);

// Last()'s id; 0 on an empty store or any error.
std::uint64_t GetLastMeasureId(db::Pool& pool);

std::int64_t AmountOfRecords(db::Pool& pool);
// Counted on tx's connection when given.
bool IsAmountRecordsMoreThanNumber(db::Pool& pool, std::int64_t amountCheck, db::Transaction* tx = nullptr);

// About how many rows the whole list has, found without counting them (a
// count reads the whole table): the span of the ids, at most what a history of
// historySize keeps. 0 on an empty store.
std::size_t ListSizeEstimate(db::Pool& pool, std::int64_t historySize);

// The id a text selects: a decimal integer, optionally signed, leading zeros
// allowed; none for any other text or a value no record can have.
std::optional<std::uint64_t> IdFromText(std::string_view id);

}  // namespace apiserver::measurement
