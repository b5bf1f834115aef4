/*
 * Saves parcels to the database and keeps them in a spool on disk while the database is locked.
 * Save writes directly when nothing is waiting, otherwise it spools the parcel and wakes the
 * thread in run. That thread works through the spool with storeWaiting and storeEntry, hands each
 * stored parcel to the courier and lists it for TakeDone. The mutex guards the wake-up flag and
 * the finished list; it is not held during database work.
 */
#include "algorythm/parcelsaver.h"

#include "errorsCheck/check.h"
#include "logging/log.h"
#include "models/mesure/database.h"
#include "models/mesure/photo.h"

namespace algorythm {

namespace {

constexpr errorsCheck::DictionaryErr kUnableToKeepParcel{"Unable to keep the parcel until the database frees"};
constexpr errorsCheck::DictionaryErr kUnableToStoreWaiting{"Unable to store a waiting parcel"};

}  // namespace

// run starts as soon as thread_ is built and uses the other members. Members are built in
// declaration order, so thread_ has to be declared last.
ParcelSaver::ParcelSaver(db::Pool& pool, std::string photoFolder, std::int64_t historySize,
                         std::string_view spoolFolder, std::chrono::milliseconds retryPause, delivery::Courier& courier)
    : pool_(pool),
      photoFolder_(std::move(photoFolder)),
      historySize_(historySize),
      retryPause_(retryPause),
      courier_(courier),
      spool_(spoolFolder),
      thread_([this](std::stop_token stop) { run(stop); }) {}

// The stop request also ends both waits in run. Joining before the count means the thread can no
// longer change the spool.
ParcelSaver::~ParcelSaver() {
  thread_.request_stop();
  thread_.join();
  if (auto left = spool_.Waiting(); left != 0)
    logging::Warning("Parcels waiting for the database, kept for the next start:", left);
}

// Only a locked database sends a parcel to the spool; other errors go straight back to the caller.
// An entry stays in the spool until its save has ended, so a count of zero means no earlier parcel
// is still being stored.
errorsCheck::Result<ParcelSaver::Saved> ParcelSaver::Save(const mesure::Mesure& m, const std::string& temppath,
                                                          std::chrono::milliseconds wait) {
  // Behind the parcels already waiting, so the ids follow the order of measuring.
  if (spool_.Waiting() == 0) {
    mesure::Mesure row = m;
    auto saved = mesure::SaveToDatabase(pool_, photoFolder_, historySize_, row, temppath, {.lockWait = wait});
    if (saved) return Saved{.stored = std::move(*saved)};
    if (!mesure::IsLocked(saved.error())) return std::unexpected(saved.error());
  }
  auto kept = spool_.Put(m, temppath);
  if (!kept) {
    errorsCheck::CheckError(kept, kUnableToKeepParcel);
    return std::unexpected(kept.error());
  }
  {
    // Set under the mutex, so the wake-up cannot fall between run's check of the flag and its
    // going to sleep.
    std::lock_guard lock(mutex_);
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
      // Cleared before the pass: a parcel spooled during it sets the flag again and gets a pass of
      // its own.
      woken_ = false;
    }
    failed = !storeWaiting(stop);
  }
}

// Ends at the first failed save, so later parcels do not overtake it. With a, b and c waiting and
// the database locked at b, a is stored and the next pass starts from b.
bool ParcelSaver::storeWaiting(std::stop_token stop) {
  for (const std::string& name : spool_.Names()) {
    if (stop.stop_requested()) return true;
    // Its save committed before a crash took the files away.
    if (mesure::SpoolEntryStored(pool_, name)) {
      spool_.Remove(name);
      mesure::ForgetSpoolEntry(pool_, name);
      continue;
    }
    auto entry = spool_.Read(name);
    if (!entry) {
      errorsCheck::CheckError(entry, kUnableToStoreWaiting);
      // An unreadable entry would fail on every pass and hold up those behind it.
      spool_.SetAside(name);
      continue;
    }
    auto stored = storeEntry(*entry);
    if (!stored) {
      // Logged when it changes: a database held for a minute is one line.
      if (stored.error().text != lastFailure_) errorsCheck::CheckError(stored, kUnableToStoreWaiting);
      lastFailure_ = stored.error().text;
      return false;
    }
    // After a success, the same failure counts as new and is logged again.
    lastFailure_.clear();
    // The entry goes before its mark. A crash in between leaves only a stray mark; the other way
    // round, the entry would be stored a second time.
    spool_.Remove(name);
    mesure::ForgetSpoolEntry(pool_, name);
    logging::Println("Waiting parcel stored:", name, "as", stored->ID);
    auto receipt = courier_.Hand(*stored);
    std::lock_guard lock(mutex_);
    done_.push_back(Done{.entry = name, .stored = std::move(*stored), .delivery = std::move(receipt)});
  }
  return true;
}

errorsCheck::Result<mesure::Mesure> ParcelSaver::storeEntry(const mesure::Spool::Entry& e) {
  // The photo goes the way of every photo: into the temporary folder, and from
  // there under the record's id; the emptying of that folder spares it.
  std::string temppath;
  if (!e.photo.empty()) {
    std::lock_guard folder(photo::FolderMutex());
    auto placed = photo::CopyToTempFolder(e.photo, photoFolder_);
    if (!placed) return std::unexpected(placed.error());
    temppath = *placed;
    // Marked under the same lock as the copying, so the folder cannot be emptied between the two.
    photo::KeepTempPhoto(temppath);
  }
  mesure::Mesure m = e.m;
  m.Photo = temppath;
  // The mark is written in the record's own transaction, so both are there or neither is;
  // storeWaiting relies on this after a crash.
  auto saved = mesure::SaveToDatabase(
      pool_, photoFolder_, historySize_, m, temppath,
      {.alsoInTransaction = [&](store::Transaction& tx) { return mesure::MarkSpoolEntryStored(tx, e.name); }});
  if (!temppath.empty()) {
    std::lock_guard folder(photo::FolderMutex());
    photo::ReleaseTempPhoto(temppath);
    // The next try makes a new copy from the spool's photo, so this one is not left behind.
    if (!saved) photo::RemoveTempPhoto(photoFolder_, temppath);
  }
  return saved;
}

}  // namespace algorythm
