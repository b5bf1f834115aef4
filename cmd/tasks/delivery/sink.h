#pragma once
// The courier of one output beside the ERP (the webhook, MQTT): it pays the
// outbox's debts of its sink one at a time, oldest record first, on a thread
// of its own, so a sink that fails holds up neither measuring nor any other
// sink. A try that fails is stored (state, tries, next try) and tried again
// after the courier's backoff, and the records behind it wait: each sink gets
// the parcels in id order, each at least once. A restart starts from what the
// outbox holds.
//
// Thread-safety: Wake, Report and Sent may be called from any thread; Start
// and Stop from the owner's.

#include "base/errors/errors.h"
#include "base/metrics/registry.h"
#include "base/settings/timings.h"
#include "domain/measurement/measurement.h"
#include "store/db/pool.h"
#include "tasks/delivery/backoff.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

namespace apiserver::delivery {

// How long a sink with nothing owed waits before it looks again: records are
// owed by the database as they are stored, without a word to the courier.
inline constexpr std::chrono::milliseconds kOwedPoll{250};

class Sink {
 public:
  // One try of one record; an error when it did not go through.
  using Send = std::function<errors::Status(const measurement::Measurement&, std::stop_token)>;
  using Enabled = std::function<bool()>;
  // Runs on the sink's thread at every wake, whatever is owed (MQTT's status).
  using Idle = std::function<void()>;

  Sink(db::Pool& pool, std::string name, const settings::Timings& timings, Enabled enabled, Send send, Idle idle = {});
  ~Sink();
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  void Start();
  void Stop();
  // Something changed (a resend, the settings): look again at once, also
  // through a backoff's pause.
  void Wake();

  // The latest try and the outage it belongs to (system clock).
  struct Report {
    bool tried = false;  // since the start
    bool failing = false;
    std::chrono::system_clock::time_point failingSince{};
  };
  Report Latest();
  bool IsEnabled() const { return enabled_(); }
  const std::string& Name() const { return name_; }
  // Tries, by outcome ("ok", "failed").
  metrics::CounterVec& Sent() { return sent_; }

 private:
  void run(std::stop_token stop);
  // Pays the oldest debt; the pause before the next look.
  std::chrono::milliseconds payNext(std::stop_token stop);

  db::Pool& pool_;
  const std::string name_;
  const Enabled enabled_;
  const Send send_;
  const Idle idle_;
  Backoff backoff_;  // the sink's thread's own
  metrics::CounterVec sent_{{"outcome"}};

  std::mutex mu_;
  std::condition_variable_any woken_;
  bool wake_ = false;
  Report latest_;
  std::jthread thread_;
};

}  // namespace apiserver::delivery
