/*
 * Follows up an exchange on a thread of its own: it removes the response file, or restarts the
 * core when none turns up. Watch leaves a number in pending_ and wakes run, which passes it to
 * watch. The exchange lock covers a look at the file and mu_ covers pending_; the thread never
 * holds both, so Watch may be called under the exchange lock.
 */
#include "tasks/core/watchdog.h"

#include "base/errors/check.h"
#include "base/logging/log.h"
#include "base/support/file.h"

#include <cstdio>
#include <utility>

namespace apiserver::core {

// thread_ is declared last, so run starts only once the mutex, the condition and pending_ exist.
Watchdog::Watchdog(Watched exchange, settings::Timings timings, std::function<void()> restartCore)
    : exchange_(std::move(exchange)),
      timings_(timings),
      restartCore_(std::move(restartCore)),
      thread_([this](std::stop_token stop) { run(std::move(stop)); }) {}

Watchdog::~Watchdog() { Stop(); }

void Watchdog::Watch(std::uint64_t exchange) {
  {
    std::lock_guard lock(mu_);
    pending_ = exchange;
  }
  wake_.notify_all();
}

void Watchdog::Stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  wake_.notify_all();
  thread_.join();
}

void Watchdog::run(std::stop_token stop) {
  while (true) {
    std::uint64_t exchange = 0;
    {
      std::unique_lock lock(mu_);
      if (!wake_.wait(lock, stop, [this] { return pending_ != 0; })) return;
      exchange = std::exchange(pending_, 0);
    }
    logging::Println("Waiting for response 15 seconds");
    if (watch(exchange, stop) != Outcome::Silent) continue;
    const errors::Error unavailable{"Error: service unavaliable"};
    errors::CheckError(&unavailable, errors::kUnableToReadFile);
    logging::Warning("No response from core, restarting");
    // Called with neither lock held, so a slow restart does not block Communicate.
    restartCore_();
  }
}

Outcome Watchdog::watch(std::uint64_t exchange, const std::stop_token& stop) {
  for (int attempt = 1; attempt < timings_.watchdogAttempts + 1; ++attempt) {
    {
      std::lock_guard lock(exchange_.lock);
      if (exchange_.current.load() != exchange) return Outcome::Superseded;
      if (support::ReadFile(exchange_.responsePath)) {
        // An answer that came after the caller gave up also ends here, and the core is left
        // running.
        std::remove(exchange_.responsePath.c_str());
        return Outcome::Answered;
      }
    }
    // A newer exchange to watch ends this one's pause at once.
    std::unique_lock lock(mu_);
    if (wake_.wait_for(lock, stop, timings_.watchdogPause, [this] { return pending_ != 0; })) {
      return Outcome::Superseded;
    }
    if (stop.stop_requested()) return Outcome::Stopped;
  }
  return Outcome::Silent;
}

}  // namespace apiserver::core
