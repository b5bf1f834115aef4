#pragma once
// The one road of measurements to the ERP. Every post goes through the
// courier's thread, one at a time: the notifier's post of a new measurement,
// a post asked for through the REST interface, and the background posts of
// stored records the ERP has not taken ("ERR" in their delivery column),
// oldest first. Each outcome is written to the record's delivery column,
// which is the whole state of a delivery: a restart finds what is left to do
// in the store.
//
// The background posts go in passes over the undelivered records. A post that
// gets no answer (the ERP down, a time limit) ends the pass, and the next pass
// waits timings.redeliveryFirst, doubled after each such pass up to
// timings.redeliveryMax; any post the ERP takes brings the pause back to the
// first. A record the ERP answers with a refusal does not end the pass: the
// pass goes on to the later records, and that record waits a pause of its
// own, grown the same way, so that one record the ERP never takes neither
// blocks the others nor is posted over and over.
//
// A post that gets no answer also answers the notifier's posts waiting behind
// it without making them: an ERP that holds every post for its whole time
// limit would otherwise hold the queue for that limit times its length.
//
// An outcome the store does not take (the database locked or full) is kept
// and stored again every timings.deliveryStorePause until it is; meanwhile no
// pass posts a record the ERP took again. Kept in memory only: after a stop or a crash
// the record still says "ERR" and is posted again, so the ERP may get a parcel
// twice across a crash (it knows a parcel by its id), never while the station
// runs.
//
// Thread-safety: Hand and Resend may be called from any thread; Start and
// Stop from the owner's.

#include "base/metrics/registry.h"
#include "base/settings/settings.h"
#include "base/settings/timings.h"
#include "domain/erp/senddata.h"
#include "domain/measurement/measurement.h"
#include "store/db/pool.h"
#include "tasks/delivery/backoff.h"
#include "tasks/delivery/receipt.h"
#include "tasks/livesettings/livesettings.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

namespace apiserver::delivery {

// The delivery column for an outcome: "OK", "ERR", or empty when nothing was
// posted or the post was cancelled.
std::string_view Column(const erp::Delivery& d);

class Courier {
 public:
  // One post of a measurement; ends early when stop is requested.
  using Post = std::function<erp::Delivery(measurement::Measurement&, std::stop_token)>;

  // Posts through http with erp::SendData and the ERP settings live holds at
  // each post, waiting replyTimeout seconds for each answer.
  Courier(db::Pool& pool, httpclient::Client& http, const livesettings::LiveSettings& live, std::int64_t replyTimeout,
          const settings::Timings& timings);
  Courier(db::Pool& pool, const settings::Timings& timings, Post post);
  ~Courier();
  Courier(const Courier&) = delete;
  Courier& operator=(const Courier&) = delete;

  // Starts the thread, which first posts whatever the store holds undelivered.
  void Start();
  // Cancels the post in hand and ends the thread. The posts still waiting are
  // answered Cancelled; their records keep "ERR" and go at the next start.
  void Stop();

  // The post of a measurement the station has just stored (with "ERR" in its
  // delivery column): the notifier's, and the measurement on demand's. None
  // when the courier has stopped, or when too many such posts wait already:
  // the record then goes with a pass once they are done.
  std::shared_ptr<Receipt> Hand(const measurement::Measurement& stored);
  // A post of a stored record asked for by a client: it goes whatever its
  // state, before the background's next. None once the courier has stopped.
  std::shared_ptr<Receipt> Resend(const measurement::Measurement& stored);

  // Posts made, by outcome ("OK", "ERR").
  metrics::CounterVec& Posts() { return posts_; }

  // The outcome of the latest post the ERP answered or failed, whoever asked
  // for it, and when (system clock); an empty column before the first.
  struct Outcome {
    std::string column;
    std::chrono::system_clock::time_point at{};
    // The first failed post of the outage the latest post belongs to; none
    // (the epoch) once a post goes through.
    std::chrono::system_clock::time_point failingSince{};
  };
  Outcome Latest();

 private:
  using Clock = std::chrono::steady_clock;

  struct Job {
    measurement::Measurement m;
    bool live = false;  // the notifier's: its record may just have gone with a pass
    std::shared_ptr<Receipt> receipt;
  };
  // A record the ERP refused, and when it may go again.
  struct Refusal {
    Backoff pause;
    Clock::time_point notBefore;
  };
  // An outcome the store has yet to take.
  struct Unstored {
    measurement::Measurement posted;
    std::string column;
  };

  void run(std::stop_token stop);
  erp::Delivery runJob(std::unique_lock<std::mutex>& lock, std::stop_token stop);
  // One pass over the undelivered records; false when the stop came.
  bool runPass(std::unique_lock<std::mutex>& lock, std::stop_token stop);
  // Posts m with mu_ released, stores and counts the outcome, and moves the
  // schedule by it.
  erp::Delivery post(std::unique_lock<std::mutex>& lock, measurement::Measurement m, std::stop_token stop);
  // After a post that got no answer, the notifier's posts waiting behind it
  // are not made one by one, each for the ERP's whole time limit: they are
  // answered at once and their records wait for the background.
  void leaveLiveForLater();
  void scheduleNoLaterThan(Clock::time_point at);
  // Stores the kept outcomes again, with mu_ released; stops at the first the
  // store still refuses.
  void storeAgain(std::unique_lock<std::mutex>& lock);

  db::Pool& pool_;
  const settings::Timings timings_;
  const Post post_;
  metrics::CounterVec posts_{{"outcome"}};

  std::mutex mu_;
  std::condition_variable_any changed_;
  std::deque<Job> jobs_;
  Outcome latest_;
  bool stopped_ = false;
  Backoff unreached_;                           // the pause after a pass that got no answer
  std::optional<Clock::time_point> nextPass_;   // none: nothing known to be left
  std::map<std::uint64_t, Refusal> refused_;    // by record id
  std::map<std::uint64_t, Unstored> unstored_;  // by record id
  std::optional<Clock::time_point> nextStore_;  // none: no outcome waits for the store
  // Every post since the current pass began, by record id: the pass does not
  // post a record again that went meanwhile, nor a live job one the pass took.
  std::map<std::uint64_t, erp::Delivery> sincePass_;
  std::jthread thread_;
};

}  // namespace apiserver::delivery
