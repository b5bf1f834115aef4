#pragma once
// The notifier's saves. A parcel is stored at once when the database takes it
// within a short wait; when another writer holds the database longer, the
// parcel goes to the spool on disk (measurement::Spool) and counts as measured, and
// the saver's own thread stores the spool's parcels, in order, once the
// database frees: what a stop, a crash or a power cut left there too, from
// the start. Each parcel stored from the spool is handed to the courier and
// reported through TakeDone.
//
// Thread-safety: Save and TakeDone belong to the notifier's thread; the spool
// is emptied on the saver's own.

#include "base/errors/errors.h"
#include "domain/measurement/measurement.h"
#include "domain/measurement/spool.h"
#include "domain/photo/folder.h"
#include "store/db/pool.h"
#include "tasks/delivery/courier.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace apiserver::notifier {

class ParcelSaver {
 public:
  // What became of a parcel handed to Save.
  struct Saved {
    std::optional<measurement::Measurement> stored;  // stored at once
    std::string waiting;                             // else the name of its spool entry
  };
  // A parcel of the spool, stored.
  struct Done {
    std::string entry;
    measurement::Measurement stored;
    std::shared_ptr<delivery::Receipt> delivery;  // none when the courier has stopped
  };

  // Each save files its photo in photos and keeps the history to
  // historySize (measurement::SaveToDatabase); the spool lives in spoolFolder.
  // retryPause: the pause before the spool is tried again after a failure.
  // Starts storing what the spool holds at once.
  ParcelSaver(db::Pool& pool, photo::PhotoFolder& photos, std::int64_t historySize, std::string_view spoolFolder,
              std::chrono::milliseconds retryPause, delivery::Courier& courier);
  // Stops after the save in hand; the spool keeps the rest for the next start.
  ~ParcelSaver();
  ParcelSaver(const ParcelSaver&) = delete;
  ParcelSaver& operator=(const ParcelSaver&) = delete;

  // Stores m with the temporary photo at temppath (none when empty), waiting
  // for the database at most wait; while parcels wait in the spool, or when
  // the database stays held, m goes to the spool behind them. The error of a
  // save that failed otherwise, or of a spool that cannot take it (a full
  // disk). The temporary photo stays the caller's.
  errors::Result<Saved> Save(const measurement::Measurement& m, const std::string& temppath,
                             std::chrono::milliseconds wait);

  // The spool's parcels stored since the last call, in order.
  std::vector<Done> TakeDone();

 private:
  void run(std::stop_token stop);
  // Stores the spool's parcels in order; false when one could not be stored.
  bool storeWaiting(std::stop_token stop);
  errors::Result<measurement::Measurement> storeEntry(const measurement::Spool::Entry& e);

  db::Pool& pool_;
  photo::PhotoFolder& photos_;
  const std::int64_t historySize_;
  std::chrono::milliseconds retryPause_;
  delivery::Courier& courier_;
  measurement::Spool spool_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  bool woken_ = false;
  std::vector<Done> done_;
  std::string lastFailure_;  // logged once until it changes; the saver's thread's own
  std::jthread thread_;      // last: it starts once the rest is built
};

}  // namespace apiserver::notifier
