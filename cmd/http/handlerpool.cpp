#include "http/handlerpool.h"

#include <thread>
#include <utility>

namespace apiserver::http {

HandlerPool::HandlerPool(std::size_t most, std::size_t keep, std::chrono::milliseconds linger)
    : most_(most == 0 ? 1 : most), keep_(keep), linger_(linger) {}

HandlerPool::~HandlerPool() { Join(); }

void HandlerPool::Post(std::move_only_function<void()> job) {
  std::lock_guard lock(mu_);
  if (stopping_) return;
  jobs_.push_back(std::move(job));
  // Every job beyond the waiting threads needs a thread of its own.
  if (jobs_.size() <= waiting_) {
    wake_.notify_one();
    return;
  }
  if (threads_ == most_) return;
  ++threads_;
  // Detached: the pool's state is what Join waits on, and a thread touches
  // none of it after saying it has ended.
  std::thread([this] { work(); }).detach();
}

void HandlerPool::work() {
  std::unique_lock lock(mu_);
  while (true) {
    if (!jobs_.empty()) {
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      job = nullptr;  // what it holds goes before the lock is taken again
      lock.lock();
      continue;
    }
    if (stopping_) break;
    ++waiting_;
    bool woken = wake_.wait_for(lock, linger_, [this] { return !jobs_.empty() || stopping_; });
    --waiting_;
    if (!woken && threads_ > keep_) break;
  }
  --threads_;
  gone_.notify_all();
}

void HandlerPool::Join() {
  std::unique_lock lock(mu_);
  stopping_ = true;
  wake_.notify_all();
  gone_.wait(lock, [this] { return threads_ == 0; });
}

std::size_t HandlerPool::Threads() const {
  std::lock_guard lock(mu_);
  return threads_;
}

}  // namespace apiserver::http
