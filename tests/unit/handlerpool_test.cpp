/*
 * Drives http::HandlerPool with jobs that block on a Gate, so that a test decides when work ends
 * and can count threads while it runs. A test posts jobs, waits with WaitRunning until the
 * expected number is inside, then calls Open to let them finish. What the pool does in its own
 * time, such as ending idle threads, is polled with eventually.
 */
#include "http/handlerpool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace apiserver;

namespace {

using namespace std::chrono_literals;

// Jobs that block until released, counting how many run at once.
class Gate {
 public:
  auto Job() {
    return [this] {
      std::unique_lock lock(mu_);
      ++running_;
      most_ = std::max(most_, running_);
      changed_.notify_all();
      // The wait gives up mu_, so further jobs can enter and be counted; a job that starts after
      // Open finds open_ set and passes straight through.
      changed_.wait(lock, [this] { return open_; });
      --running_;
      ++done_;
      changed_.notify_all();
    };
  }
  bool WaitRunning(int n) {
    std::unique_lock lock(mu_);
    // Asks for exactly n, and gives false after five seconds instead of hanging.
    return changed_.wait_for(lock, 5s, [&] { return running_ == n; });
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    changed_.notify_all();
  }
  int Most() {
    std::lock_guard lock(mu_);
    return most_;
  }
  int Done() {
    std::lock_guard lock(mu_);
    return done_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int running_ = 0, most_ = 0, done_ = 0;
  bool open_ = false;
};

bool eventually(const auto& holds) {
  for (int i = 0; i < 500; ++i) {
    if (holds()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(HandlerPool, RunsAsManyBlockingJobsAtOnceAsItsBoundAndTheRestWhenOneIsFree) {
  // Gates are declared before the pool, which joins their jobs before they go;
  // no assertion returns early, so every gate is opened.
  Gate gate;
  http::HandlerPool pool(3);
  for (int i = 0; i < 5; ++i) pool.Post(gate.Job());
  EXPECT_TRUE(gate.WaitRunning(3));
  EXPECT_EQ(pool.Threads(), 3U);
  gate.Open();
  EXPECT_TRUE(eventually([&] { return gate.Done() == 5; }));
  EXPECT_EQ(gate.Most(), 3);
}

TEST(HandlerPool, ThreadsBeyondTheKeptOnesEndAfterASpellWithoutWorkAndNewWorkStartsThemAgain) {
  Gate gate, again;
  http::HandlerPool pool(4, 1, 50ms);
  for (int i = 0; i < 4; ++i) pool.Post(gate.Job());
  EXPECT_TRUE(gate.WaitRunning(4));
  gate.Open();
  EXPECT_TRUE(eventually([&] { return pool.Threads() == 1; }));

  // The first gate stays open, so blocking needs a new one. Two jobs blocked at once show that a
  // thread was started beside the kept one.
  for (int i = 0; i < 2; ++i) pool.Post(again.Job());
  EXPECT_TRUE(again.WaitRunning(2));
  again.Open();
}

TEST(HandlerPool, JoinRunsWhatWasPostedAndDropsWhatComesAfter) {
  std::atomic<int> ran = 0;
  http::HandlerPool pool(2);
  for (int i = 0; i < 20; ++i)
    pool.Post([&ran] {
      std::this_thread::sleep_for(1ms);
      ++ran;
    });
  pool.Join();
  EXPECT_EQ(ran, 20);
  EXPECT_EQ(pool.Threads(), 0U);
  pool.Post([&ran] { ++ran; });
  // Gives a job that was wrongly taken the time to show itself in the count.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(ran, 20);
}

}  // namespace
