/*
 * Stores a measurement in the database at once or, when a lock holds it up, by way of a spool on
 * disk. Save runs on the caller's thread; after spooling a parcel it sets woken_ and wakes run,
 * whose storeWaiting works through the entries and ends the pass at the first one it cannot store.
 * Stored entries go to the courier, then into done_, which TakeDone empties. mutex_ guards woken_
 * and done_.
 */
#include "tasks/notifier/parcelsaver.h"

#include "base/errors/check.h"
#include "base/logging/log.h"
#include "domain/measurement/database.h"
#include "domain/photo/photo.h"

namespace apiserver::notifier {

namespace {

constexpr errors::DictionaryErr kUnableToKeepParcel{"Unable to keep the parcel until the database frees"};
constexpr errors::DictionaryErr kUnableToStoreWaiting{"Unable to store a waiting parcel"};

}  // namespace

ParcelSaver::ParcelSaver(db::Pool& pool, photo::PhotoFolder& photos, std::int64_t historySize,
                         std::string_view spoolFolder, std::chrono::milliseconds retryPause, delivery::Courier& courier)
    : pool_(pool),
      photos_(photos),
      historySize_(historySize),
      retryPause_(retryPause),
      courier_(courier),
      spool_(spoolFolder),
      thread_([this](std::stop_token stop) { run(stop); }) {}

ParcelSaver::~ParcelSaver() {
  // Joined here, not left to the jthread's destructor, so the count below is taken once the thread
  // no longer touches the spool.
  thread_.request_stop();
  thread_.join();
  if (auto left = spool_.Waiting(); left != 0)
    logging::Warning("Parcels waiting for the database, kept for the next start:", left);
}

errors::Result<ParcelSaver::Saved> ParcelSaver::Save(const measurement::Measurement& m, const std::string& temppath,
                                                     std::chrono::milliseconds wait) {
  // Behind the parcels already waiting, so the ids follow the order of measuring.
  if (spool_.Waiting() == 0) {
    // A copy, so that m reaches the spool unchanged when the database stays locked.
    measurement::Measurement row = m;
    auto saved = measurement::SaveToDatabase(pool_, photos_, historySize_, row, temppath, {.lockWait = wait});
    if (saved) return Saved{.stored = std::move(*saved)};
    if (!measurement::IsLocked(saved.error())) return std::unexpected(saved.error());
  }
  auto kept = spool_.Put(m, temppath);
  if (!kept) {
    errors::CheckError(kept, kUnableToKeepParcel);
    return std::unexpected(kept.error());
  }
  {
    std::lock_guard lock(mutex_);
    // Set under the lock, or the wake could fall between run's check and its sleep and be lost.
    woken_ = true;
  }
  changed_.notify_all();
  return Saved{.waiting = std::move(*kept)};
}

std::vector<ParcelSaver::Done> ParcelSaver::TakeDone() {
  std::lock_guard lock(mutex_);
  return std::exchange(done_, {});
}

void ParcelSaver::run(std::stop_token stop) {
  bool failed = false;
  while (!stop.stop_requested()) {
    {
      std::unique_lock lock(mutex_);
      auto woken = [&] { return woken_; };
      // After a failure the spool is tried again by itself; else when a parcel comes.
      if (failed)
        changed_.wait_for(lock, stop, retryPause_, woken);
      else
        changed_.wait(lock, stop, [&] { return woken_ || spool_.Waiting() != 0; });
      if (stop.stop_requested()) return;
      // Cleared before the pass, so a parcel spooled during it sets the flag again and brings on
      // another pass.
      woken_ = false;
    }
    failed = !storeWaiting(stop);
  }
}

bool ParcelSaver::storeWaiting(std::stop_token stop) {
  for (const std::string& name : spool_.Names()) {
    if (stop.stop_requested()) return true;
    // Its save committed before a crash took the files away.
    if (measurement::SpoolEntryStored(pool_, name)) {
      spool_.Remove(name);
      measurement::ForgetSpoolEntry(pool_, name);
      continue;
    }
    auto entry = spool_.Read(name);
    if (!entry) {
      errors::CheckError(entry, kUnableToStoreWaiting);
      spool_.SetAside(name);
      continue;
    }
    auto stored = storeEntry(*entry);
    if (!stored) {
      // Logged when it changes: a database held for a minute is one line.
      if (stored.error().text != lastFailure_) errors::CheckError(stored, kUnableToStoreWaiting);
      lastFailure_ = stored.error().text;
      // Ends the pass instead of skipping the entry, which keeps the order; run tries again after
      // retryPause_, or sooner when a new parcel comes.
      return false;
    }
    lastFailure_.clear();
    // The entry goes before its mark: a crash between the two leaves a mark without an entry,
    // while the other order would leave an entry without its mark, to be stored twice.
    spool_.Remove(name);
    measurement::ForgetSpoolEntry(pool_, name);
    logging::Println("Waiting parcel stored:", name, "as", stored->ID);
    auto receipt = courier_.Hand(*stored);
    std::lock_guard lock(mutex_);
    done_.push_back(Done{.entry = name, .stored = std::move(*stored), .delivery = std::move(receipt)});
  }
  return true;
}

errors::Result<measurement::Measurement> ParcelSaver::storeEntry(const measurement::Spool::Entry& e) {
  // The photo goes the way of every photo: into the temporary folder, and from
  // there under the record's id; the emptying of that folder spares it.
  std::string temppath;
  if (!e.photo.empty()) {
    // Held over both the copy and Keep, so nothing else holding this mutex sees the photo before
    // it is kept.
    std::lock_guard folder(photos_.TempMutex());
    auto placed = photo::CopyToTempFolder(e.photo, photos_.Path());
    if (!placed) return std::unexpected(placed.error());
    temppath = *placed;
    photos_.Keep(temppath);
  }
  measurement::Measurement m = e.m;
  m.Photo = temppath;
  // The mark commits together with the record, so after a crash storeWaiting can tell a stored
  // entry from one still to store.
  auto saved = measurement::SaveToDatabase(
      pool_, photos_, historySize_, m, temppath,
      {.alsoInTransaction = [&](db::Transaction& tx) { return measurement::MarkSpoolEntryStored(tx, e.name); }});
  if (!temppath.empty()) {
    std::lock_guard folder(photos_.TempMutex());
    photos_.Release(temppath);
    // The next try makes a fresh copy from the entry.
    if (!saved) photo::RemoveTempPhoto(photos_.Path(), temppath);
  }
  return saved;
}

}  // namespace apiserver::notifier
