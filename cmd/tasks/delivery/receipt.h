#pragma once
// The outcome of one post handed to the courier, for whoever handed it.
//
// Thread-safety: the courier fulfils it once from its thread; any thread may
// wait for it.

#include "domain/erp/senddata.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace apiserver::delivery {

class Receipt {
 public:
  // The outcome, once the post is done; none when it is not done within wait.
  std::optional<erp::Delivery> WaitFor(std::chrono::milliseconds wait) {
    std::unique_lock lock(mu_);
    done_.wait_for(lock, wait, [&] { return outcome_.has_value(); });
    return outcome_;
  }
  // The outcome: every post handed over is done in the end, or answered
  // Cancelled when the courier stops first.
  erp::Delivery Wait() {
    std::unique_lock lock(mu_);
    done_.wait(lock, [&] { return outcome_.has_value(); });
    return *outcome_;
  }
  void Fulfil(erp::Delivery outcome) {
    {
      std::lock_guard lock(mu_);
      outcome_ = std::move(outcome);
    }
    done_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable done_;
  std::optional<erp::Delivery> outcome_;
};

}  // namespace apiserver::delivery
