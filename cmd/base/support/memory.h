#pragma once
// How the station's heap is kept: malloc's bounds, set before any thread
// starts, and the pages a burst of requests left free, handed back to the
// system once the station is quiet again.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace apiserver::support {

// Sets malloc's bounds. Call before any other thread exists.
void ConfigureMalloc();

// Watches the process's own processor time and hands malloc's free pages back
// to the system (malloc_trim) once a busy spell is followed by a quiet one:
// under load nothing is trimmed, so freed memory is reused without page
// faults; a minute after the load the station holds about what it held
// before it.
//
// Thread-safety: owned by one thread; stops and joins when destroyed.
class HeapTrimmer {
 public:
  // A look every period; quiet means at most a fiftieth of a core used since
  // the previous look.
  static constexpr std::chrono::seconds kPeriod{10};

  // beforeTrim: what else the station can hand back when it turns quiet (its
  // database's page caches); runs on the trimmer's thread.
  explicit HeapTrimmer(std::function<void()> beforeTrim = {});
  ~HeapTrimmer();
  HeapTrimmer(const HeapTrimmer&) = delete;
  HeapTrimmer& operator=(const HeapTrimmer&) = delete;

 private:
  void run(const std::stop_token& stop);

  const std::function<void()> beforeTrim_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::jthread thread_;
};

}  // namespace apiserver::support
