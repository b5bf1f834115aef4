#pragma once
// Parcels measured while the database could not take them, kept on disk until
// it can: one entry a parcel, its record (<n>.json) and its photo (<n>.png),
// each written whole (a passing name, synced, renamed, the folder synced)
// before the parcel counts as measured, so a stop, a crash or a power cut
// loses none. The record is written last: an entry without it was never
// taken. Entries are numbered in the order they are put.
//
// An entry stored in the database is marked so in the same transaction (the
// table waiting_parcels_stored), so an entry whose files outlived its save (a
// crash in between) is recognised and never stored twice.
//
// Thread-safety: Put may run on one thread while another reads and removes
// entries; each entry is read and removed by one thread.

#include "base/errors/errors.h"
#include "domain/measurement/measurement.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace apiserver::db {
class Pool;
class Transaction;
}  // namespace apiserver::db

namespace apiserver::measurement {

class Spool {
 public:
  // One parcel as it was put.
  struct Entry {
    std::string name;
    Measurement m;
    std::string photo;  // the path of its photo in the spool; empty when it has none
  };

  // The spool in folder, created (owner only) when missing; what an
  // interrupted Put left is removed.
  explicit Spool(std::string_view folder);
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  const std::string& Folder() const { return folder_; }

  // Keeps m with a copy of the photo at photoPath (none when empty), on disk,
  // whole; the entry's name. The error (a full disk: "no space left on
  // device") leaves nothing behind.
  errors::Result<std::string> Put(const Measurement& m, const std::string& photoPath);
  // The names of the entries, in the order they were put.
  std::vector<std::string> Names() const;
  // The entry of a name; an error for one that cannot be read.
  errors::Result<Entry> Read(const std::string& name) const;
  // Removes the entry, its record first.
  void Remove(const std::string& name);
  // Renames an entry that cannot be read out of the way (".bad"), kept for a
  // person to look at.
  void SetAside(const std::string& name);
  // Entries put and not removed.
  std::size_t Waiting() const { return waiting_.load(); }

 private:
  const std::string folder_;
  std::mutex putMutex_;
  std::uint64_t lastNumber_ = 0;  // guarded by putMutex_
  std::atomic<std::size_t> waiting_{0};
};

// The spool of the database at dbFile: dbFile followed by "-waiting", beside it
// on the same disk, and with the database's other files left out of what an
// update replaces.
std::string SpoolFolder(std::string_view dbFile);

// Marks entry name as stored, in the save's transaction.
errors::Status MarkSpoolEntryStored(db::Transaction& tx, const std::string& name);
// Whether entry name was stored; false when that cannot be read.
bool SpoolEntryStored(db::Pool& pool, const std::string& name);
// Forgets the mark once the entry's files are gone; a failure leaves it for
// the next time.
void ForgetSpoolEntry(db::Pool& pool, const std::string& name);

}  // namespace apiserver::measurement
