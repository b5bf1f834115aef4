#pragma once
// The core's watchdog: after each exchange it takes the answer away, or
// restarts the core when none comes.
//
// Thread-safety: Watch and Stop may be called from any thread; the watchdog's
// own looks run on its thread, under the exchange lock it is given.

#include "base/settings/timings.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace apiserver::core {

enum class Outcome {
  Answered,    // the response file was there and is removed
  Superseded,  // a newer exchange has begun: its answer is not ours to take
  Silent,      // no answer within the attempts
  Stopped,     // the station is stopping
};

// What the watchdog looks at: the exchange lock, the number of the latest
// exchange, and the response file.
struct Watched {
  std::mutex& lock;
  const std::atomic<std::uint64_t>& current;
  std::string responsePath;
};

class Watchdog {
 public:
  // restartCore runs on the watchdog's thread when an exchange stays silent.
  Watchdog(Watched exchange, settings::Timings timings, std::function<void()> restartCore);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Watches exchange number `exchange`, whose answer wait has just ended. A
  // watch of an older exchange still running stands down at its next look.
  void Watch(std::uint64_t exchange);

  // Ends the watch in progress at its next pause and joins the thread.
  void Stop();

 private:
  void run(std::stop_token stop);
  // Looks for the answer of exchange up to watchdogAttempts times. Each look
  // happens under the exchange lock and only while no newer exchange has
  // begun, so an older watch never removes a newer exchange's answer.
  Outcome watch(std::uint64_t exchange, const std::stop_token& stop);

  Watched exchange_;
  settings::Timings timings_;
  std::function<void()> restartCore_;
  std::mutex mu_;
  std::condition_variable_any wake_;
  std::uint64_t pending_ = 0;  // the newest exchange to watch; 0: none
  std::jthread thread_;
};

}  // namespace apiserver::core
