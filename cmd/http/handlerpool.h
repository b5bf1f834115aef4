#pragma once
// The threads that run handlers, which may block for seconds (the database,
// files, the ERP). A thread starts when work finds none free, up to a bound,
// and ends after a spell without work: a quiet station keeps one thread, not
// the sixteen a burst may need, each with its stack and per-thread state.
//
// Thread-safety: Post from any thread; Join once, from a thread that is not
// one of the pool's.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace apiserver::http {

class HandlerPool {
 public:
  static constexpr std::chrono::milliseconds kLinger{10'000};

  // most: threads at once; keep: threads that stay however long there is no
  // work; linger: how long any other thread waits for work before it ends.
  explicit HandlerPool(std::size_t most, std::size_t keep = 1, std::chrono::milliseconds linger = kLinger);
  ~HandlerPool();  // joins
  HandlerPool(const HandlerPool&) = delete;
  HandlerPool& operator=(const HandlerPool&) = delete;

  // Runs job on a pool thread, in the order posted once a thread is free.
  void Post(std::move_only_function<void()> job);
  // Runs what was posted and ends every thread; later posts are dropped.
  void Join();
  // Threads running now.
  std::size_t Threads() const;

 private:
  void work();

  const std::size_t most_;
  const std::size_t keep_;
  const std::chrono::milliseconds linger_;
  mutable std::mutex mu_;
  std::condition_variable wake_;  // work posted, or stopping
  std::condition_variable gone_;  // a thread ended
  std::deque<std::move_only_function<void()>> jobs_;
  std::size_t threads_ = 0;
  std::size_t waiting_ = 0;  // threads waiting for work
  bool stopping_ = false;
};

}  // namespace apiserver::http
