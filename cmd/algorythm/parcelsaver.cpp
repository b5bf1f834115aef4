#include "algorythm/parcelsaver.h"

#include "errorsCheck/check.h"
#include "logging/log.h"
#include "models/mesure/database.h"
#include "models/mesure/photo.h"

namespace algorythm {

namespace {

// SQLite's text for a database another connection holds: the one failure that
// passes by itself.
bool locked(const errorsCheck::Error& e) {
  return e.kind == errorsCheck::Kind::Store && e.text.find("database is locked") != std::string::npos;
}

}  // namespace

ParcelSaver::ParcelSaver(db::Pool& pool, std::string photoFolder, std::int64_t historySize,
                         std::chrono::milliseconds retryPause)
    : pool_(pool),
      photoFolder_(std::move(photoFolder)),
      historySize_(historySize),
      retryPause_(retryPause),
      thread_([this](std::stop_token stop) { run(stop); }) {}

ParcelSaver::~ParcelSaver() {
  thread_.request_stop();
  thread_.join();
  for (const Job& job : queue_) logging::Error("Parcel not stored before the stop:", job.temppath);
}

std::optional<ParcelSaver::Job> ParcelSaver::Save(mesure::Mesure m, std::string temppath,
                                                  std::chrono::milliseconds wait, std::size_t limit,
                                                  std::uint64_t& ticket) {
  std::unique_lock lock(mutex_);
  ticket = 0;
  if (queue_.size() >= limit) return std::nullopt;
  ticket = ++lastTicket_;
  queue_.push_back(Job{.ticket = ticket, .m = std::move(m), .temppath = std::move(temppath)});
  changed_.notify_all();
  auto mine = [&] {
    for (auto it = done_.begin(); it != done_.end(); ++it)
      if (it->ticket == ticket) return it;
    return done_.end();
  };
  changed_.wait_for(lock, wait, [&] { return mine() != done_.end(); });
  if (auto it = mine(); it != done_.end()) {
    Job job = std::move(*it);
    done_.erase(it);
    return job;
  }
  // From here on it is reported through TakeDone.
  for (Job& job : queue_)
    if (job.ticket == ticket) job.waited = false;
  return std::nullopt;
}

std::vector<ParcelSaver::Job> ParcelSaver::TakeDone() {
  std::lock_guard lock(mutex_);
  std::vector<Job> out;
  std::erase_if(done_, [&](Job& job) {
    if (job.waited) return false;
    out.push_back(std::move(job));
    return true;
  });
  return out;
}

void ParcelSaver::run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, stop, [&] { return !queue_.empty(); });
    if (stop.stop_requested()) return;
    mesure::Mesure m = queue_.front().m;
    const std::string temppath = queue_.front().temppath;
    lock.unlock();
    auto saved = mesure::SaveToDatabase(pool_, photoFolder_, historySize_, m, temppath);
    lock.lock();
    Job& job = queue_.front();
    if (!saved && locked(saved.error()) && !job.waited) {
      // Kept for another try; the lock will pass.
      errorsCheck::CheckError(saved, errorsCheck::kUnableToCreateNewItem);
      changed_.wait_for(lock, stop, retryPause_, [] { return false; });
      if (stop.stop_requested()) return;
      continue;
    }
    {
      std::lock_guard folder(photo::FolderMutex());
      photo::ReleaseTempPhoto(temppath);
      // The next reading copies the photo afresh.
      if (!saved) photo::RemoveTempPhoto(photoFolder_, temppath);
    }
    job.saved = std::move(saved);
    done_.push_back(std::move(job));
    queue_.pop_front();
    changed_.notify_all();
  }
}

}  // namespace algorythm
