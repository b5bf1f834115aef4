#include "tasks/delivery/courier.h"

#include "base/errors/check.h"
#include "base/logging/log.h"
#include "domain/measurement/undelivered.h"
#include "domain/outputs/outbox.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

namespace apiserver::delivery {

namespace {

using Kind = erp::Delivery::Kind;

constexpr errors::DictionaryErr kUnableToStoreDelivery{"Unable to store the delivery"};
constexpr errors::DictionaryErr kUnableToReadUndelivered{"Unable to read the undelivered records"};
// Live posts waiting at most; beyond them (an ERP that holds every post for
// its whole time limit) a record waits for the background instead.
constexpr std::size_t kLiveWaiting = 16;

}  // namespace

std::string_view Column(const erp::Delivery& d) {
  switch (d.kind) {
    case Kind::Accepted:
      return "OK";
    case Kind::Refused:
    case Kind::Unreached:
      return "ERR";
    case Kind::NotSent:
    case Kind::Cancelled:
      break;
  }
  return {};
}

Courier::Courier(db::Pool& pool, httpclient::Client& http, const livesettings::LiveSettings& live,
                 std::int64_t replyTimeout, const settings::Timings& timings)
    : Courier(pool, timings, [&http, &live, replyTimeout](measurement::Measurement& m, std::stop_token stop) {
        return erp::SendData(http, *live.Erp(), replyTimeout, m, std::move(stop));
      }) {}

Courier::Courier(db::Pool& pool, const settings::Timings& timings, Post post)
    : pool_(pool),
      timings_(timings),
      post_(std::move(post)),
      unreached_{.first = timings.redeliveryFirst, .max = timings.redeliveryMax} {}

Courier::~Courier() { Stop(); }

void Courier::Start() {
  std::lock_guard lock(mu_);
  if (stopped_ || thread_.joinable()) return;
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

void Courier::Stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  if (thread_.joinable()) {
    // Wakes the thread's waits and cancels the post in hand.
    thread_.request_stop();
    thread_.join();
  }
  std::deque<Job> left;
  std::map<std::uint64_t, Unstored> unstored;
  {
    std::lock_guard lock(mu_);
    left.swap(jobs_);
    unstored.swap(unstored_);
  }
  for (Job& job : left) job.receipt->Fulfil({.kind = Kind::Cancelled, .error = "the station is stopping"});
  for (const auto& [id, u] : unstored)
    logging::Println("ERP delivery of", id, ":", u.column,
                     "not stored before the stop; posted again at the next start");
}

std::shared_ptr<Receipt> Courier::Hand(const measurement::Measurement& stored) {
  std::lock_guard lock(mu_);
  if (stopped_) return nullptr;
  auto waiting = std::count_if(jobs_.begin(), jobs_.end(), [](const Job& j) { return j.live; });
  if (static_cast<std::size_t>(waiting) >= kLiveWaiting) {
    logging::Warning("ERP delivery: too many posts wait; left for later:", stored.ID);
    // Its record says "ERR": a pass once the waiting posts are done takes it,
    // unless one is due already (after a post that got no answer, its pause holds).
    if (!nextPass_) nextPass_ = Clock::now();
    changed_.notify_all();
    return nullptr;
  }
  auto receipt = std::make_shared<Receipt>();
  jobs_.push_back(Job{.m = stored, .live = true, .receipt = receipt});
  changed_.notify_all();
  return receipt;
}

std::shared_ptr<Receipt> Courier::Resend(const measurement::Measurement& stored) {
  std::lock_guard lock(mu_);
  if (stopped_) return nullptr;
  auto receipt = std::make_shared<Receipt>();
  jobs_.push_back(Job{.m = stored, .receipt = receipt});
  changed_.notify_all();
  return receipt;
}

void Courier::run(std::stop_token stop) {
  std::unique_lock lock(mu_);
  // What an earlier run left undelivered goes first.
  nextPass_ = Clock::now();
  auto jobWaits = [&] { return !jobs_.empty(); };
  while (!stop.stop_requested()) {
    if (!jobs_.empty()) {
      runJob(lock, stop);
      continue;
    }
    if (nextStore_ && Clock::now() >= *nextStore_) {
      storeAgain(lock);
      continue;
    }
    if (nextPass_ && Clock::now() >= *nextPass_) {
      if (!runPass(lock, stop)) return;
      continue;
    }
    std::optional<Clock::time_point> wake = nextPass_;
    if (nextStore_ && (!wake || *nextStore_ < *wake)) wake = nextStore_;
    if (wake)
      changed_.wait_until(lock, stop, *wake, jobWaits);
    else
      changed_.wait(lock, stop, jobWaits);
  }
}

void Courier::storeAgain(std::unique_lock<std::mutex>& lock) {
  // Only this thread changes the kept outcomes; a copy is worked through unlocked.
  auto pending = unstored_;
  lock.unlock();
  std::vector<std::uint64_t> done;
  for (const auto& [id, u] : pending) {
    auto stored = measurement::StoreDelivery(pool_, u.posted, u.column);
    if (!stored) {
      // Still locked or full: the rest would wait as long for the same answer.
      errors::CheckError(stored, kUnableToStoreDelivery);
      break;
    }
    // Stored, or the record is gone or has another barcode: nothing left to keep.
    logging::Println("ERP delivery of", id, ":", u.column, "stored");
    done.push_back(id);
  }
  lock.lock();
  for (auto id : done) unstored_.erase(id);
  nextStore_.reset();
  if (!unstored_.empty()) nextStore_ = Clock::now() + timings_.deliveryStorePause;
}

erp::Delivery Courier::runJob(std::unique_lock<std::mutex>& lock, std::stop_token stop) {
  Job job = std::move(jobs_.front());
  jobs_.pop_front();
  erp::Delivery d;
  if (auto went = sincePass_.find(job.m.ID); job.live && went != sincePass_.end())
    d = went->second;  // the pass found the new record before its post was handed over
  else
    d = post(lock, job.m, stop);
  job.receipt->Fulfil(d);
  return d;
}

bool Courier::runPass(std::unique_lock<std::mutex>& lock, std::stop_token stop) {
  sincePass_.clear();
  std::set<std::uint64_t> seen;
  std::uint64_t cursor = 0;
  bool unanswered = false;
  while (!unanswered) {
    // The posts handed over go between the records of a pass.
    while (!jobs_.empty() && !stop.stop_requested())
      if (runJob(lock, stop).kind == Kind::Unreached) unanswered = true;
    if (stop.stop_requested()) return false;
    if (unanswered) break;

    lock.unlock();
    auto next = measurement::NextUndelivered(pool_, cursor);
    lock.lock();
    if (!next) {
      errors::CheckError(next, kUnableToReadUndelivered);
      unanswered = true;
      break;
    }
    if (!next->has_value()) break;
    measurement::Measurement m = std::move(**next);
    cursor = m.ID;
    seen.insert(m.ID);
    // Posted in this pass already, or taken by the ERP with its outcome not stored yet.
    if (auto u = unstored_.find(m.ID); sincePass_.contains(m.ID) || (u != unstored_.end() && u->second.column == "OK"))
      continue;
    if (auto r = refused_.find(m.ID); r != refused_.end() && r->second.notBefore > Clock::now()) continue;
    auto d = post(lock, std::move(m), stop);
    if (d.kind == Kind::Cancelled || stop.stop_requested()) return false;
    if (d.kind == Kind::Unreached) unanswered = true;
  }
  if (unanswered) {
    nextPass_ = Clock::now() + unreached_.Next();
    return true;
  }
  // Records delivered, deleted or changed by other hands need no pause of their own.
  std::erase_if(refused_, [&](const auto& r) { return !seen.contains(r.first); });
  nextPass_.reset();
  for (const auto& [id, r] : refused_) scheduleNoLaterThan(r.notBefore);
  return true;
}

Courier::Outcome Courier::Latest() {
  std::lock_guard lock(mu_);
  return latest_;
}

erp::Delivery Courier::post(std::unique_lock<std::mutex>& lock, measurement::Measurement m, std::stop_token stop) {
  lock.unlock();
  erp::Delivery d = post_(m, std::move(stop));
  std::string_view column = Column(d);
  bool unstored = false;
  if (!column.empty()) {
    posts_.With({std::string(column)}).Add();
    auto stored = measurement::StoreDelivery(pool_, m, column);
    if (!stored) errors::CheckError(stored, kUnableToStoreDelivery);
    unstored = !stored;
    // Tells a record that failed from one never posted; the column stays the
    // state, so the note follows only an outcome the column took.
    if (stored && *stored) {
      if (auto noted = outputs::NoteErpPost(pool_, m.ID, column == "OK"); !noted)
        logging::Error("ERP delivery of", m.ID, ": try not noted:", noted.error().text);
    }
  }
  logging::Error("ERP delivery of", m.ID, ":", column, d.error);
  lock.lock();
  if (unstored) {
    // Posting it again would not make the outcome any more stored.
    unstored_.insert_or_assign(m.ID, Unstored{.posted = m, .column = std::string(column)});
    if (!nextStore_) nextStore_ = Clock::now() + timings_.deliveryStorePause;
  } else if (!column.empty()) {
    unstored_.erase(m.ID);  // a newer outcome, stored
  }
  if (!column.empty()) {
    auto at = std::chrono::system_clock::now();
    auto since = column != "ERR"           ? std::chrono::system_clock::time_point{}
                 : latest_.column == "ERR" ? latest_.failingSince
                                           : at;
    latest_ = {.column = std::string(column), .at = at, .failingSince = since};
  }

  auto now = Clock::now();
  if (d.kind != Kind::NotSent && d.kind != Kind::Cancelled) sincePass_[m.ID] = d;
  switch (d.kind) {
    case Kind::Accepted:
      refused_.erase(m.ID);
      unreached_.Reset();
      if (nextPass_) scheduleNoLaterThan(now + unreached_.current);
      break;
    case Kind::Refused: {
      auto r =
          refused_
              .try_emplace(m.ID, Refusal{.pause = {.first = timings_.redeliveryFirst, .max = timings_.redeliveryMax}})
              .first;
      r->second.notBefore = now + r->second.pause.Next();
      scheduleNoLaterThan(r->second.notBefore);
      break;
    }
    case Kind::Unreached:
      if (!nextPass_) nextPass_ = now + unreached_.current;
      leaveLiveForLater();
      break;
    case Kind::NotSent:
    case Kind::Cancelled:
      break;
  }
  return d;
}

void Courier::leaveLiveForLater() {
  std::erase_if(jobs_, [](Job& job) {
    if (!job.live) return false;
    job.receipt->Fulfil({.kind = Kind::Unreached, .error = "not posted: the ERP did not answer the post before it"});
    return true;
  });
}

void Courier::scheduleNoLaterThan(Clock::time_point at) {
  if (!nextPass_ || *nextPass_ > at) nextPass_ = at;
}

}  // namespace apiserver::delivery
