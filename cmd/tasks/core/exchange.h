#pragma once
// One command exchange with the measuring core at a time, and the core's
// watchdog after each.
//
// Thread-safety: exchanges are serialised by the exchange lock, taken before
// the request is written and released when the answer (or the timeout) is in
// hand. Whoever must keep other exchanges out for longer (the measurement on
// demand clears the exchange files first) takes Lock() and passes it in.

#include "base/metrics/registry.h"
#include "base/settings/settings.h"
#include "base/settings/timings.h"
#include "tasks/core/watchdog.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace apiserver::core {

class Exchange {
 public:
  // restartCore is what the watchdog does when the core stays silent.
  Exchange(settings::JsonfilerGroup files, settings::Timings timings, std::function<void()> restartCore);

  std::unique_lock<std::mutex> Lock();

  // Writes the request, waits up to about 2.9 s for the answer and sets the
  // watchdog on this exchange. The answer's bytes, or empty when none came.
  std::string Communicate(std::string_view request);
  std::string Communicate(std::string_view request, const std::unique_lock<std::mutex>& held);

  // A command the core does not answer.
  void Write(std::string_view request);

  // The number of the latest exchange.
  std::uint64_t Current() const { return current_.load(); }

  const settings::JsonfilerGroup& Files() const { return files_; }
  const settings::Timings& Timings() const { return timings_; }

  // Seconds from writing a request to holding its answer, for each answered
  // exchange; the exchanges that got no answer; the restarts of a silent core.
  const metrics::Histogram& RoundTrip() const { return roundTrip_; }
  const metrics::Counter& Unanswered() const { return unanswered_; }
  const metrics::Counter& Restarts() const { return restarts_; }

  // Ends the watchdog; no exchange may follow.
  void Stop() { watchdog_.Stop(); }

 private:
  settings::JsonfilerGroup files_;
  settings::Timings timings_;
  std::mutex mu_;
  std::atomic<std::uint64_t> current_{0};
  // Before the watchdog, which counts into them.
  metrics::Histogram roundTrip_{{0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5}};
  metrics::Counter unanswered_;
  metrics::Counter restarts_;
  core::Watchdog watchdog_;
};

}  // namespace apiserver::core
