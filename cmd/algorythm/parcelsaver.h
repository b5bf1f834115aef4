#pragma once
// The notifier's saves, run on a thread of their own, so a database held by
// another process for longer than its busy wait never stalls the readings: the
// notifier waits a short while for each save; a save that outlasts it goes on
// here, is tried again for as long as the database stays locked, and is
// reported once it lands.
//
// Thread-safety: Save and TakeDone belong to the notifier's thread; the saves
// run on the saver's own.

#include "db/initdb/pool.h"
#include "errorsCheck/errors.h"
#include "models/mesure/mesure.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace algorythm {

class ParcelSaver {
 public:
  // One save: the measurement with its temporary photo, and how it ended.
  struct Job {
    std::uint64_t ticket = 0;
    mesure::Mesure m;
    std::string temppath;
    std::optional<errorsCheck::Result<mesure::Mesure>> saved;  // none while under way
    bool waited = true;                                        // the notifier still waits for it
  };

  // Each save files its photo in photoFolder and keeps the history to
  // historySize (mesure::SaveToDatabase). retryPause: the pause before a save
  // that met a locked database is tried again.
  ParcelSaver(db::Pool& pool, std::string photoFolder, std::int64_t historySize, std::chrono::milliseconds retryPause);
  // Stops after the save in hand; the saves still queued are left (their
  // photos are swept at the next start) and logged.
  ~ParcelSaver();
  ParcelSaver(const ParcelSaver&) = delete;
  ParcelSaver& operator=(const ParcelSaver&) = delete;

  // Stores m with the temporary photo at temppath, which the caller has kept
  // (photo::KeepTempPhoto) from the folder's emptying; the saver releases it.
  // Waits up to wait: the finished job, or none when the save goes on, to come
  // out of TakeDone under ticket. None with ticket 0 when limit saves are
  // already under way: nothing was queued and the photo is still the caller's.
  std::optional<Job> Save(mesure::Mesure m, std::string temppath, std::chrono::milliseconds wait, std::size_t limit,
                          std::uint64_t& ticket);

  // The saves finished since the last call that Save had stopped waiting for, in order.
  std::vector<Job> TakeDone();

 private:
  void run(std::stop_token stop);

  db::Pool& pool_;
  const std::string photoFolder_;
  const std::int64_t historySize_;
  std::chrono::milliseconds retryPause_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<Job> queue_;  // the front is the save in hand
  std::vector<Job> done_;
  std::uint64_t lastTicket_ = 0;
  std::jthread thread_;  // last: it starts once the rest is built
};

}  // namespace algorythm
