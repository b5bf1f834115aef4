#include "tasks/core/exchange.h"

#include "tasks/core/files.h"

#include <cassert>
#include <chrono>

namespace apiserver::core {

Exchange::Exchange(settings::JsonfilerGroup files, settings::Timings timings, std::function<void()> restartCore)
    : files_(std::move(files)),
      timings_(timings),
      watchdog_(core::Watched{mu_, current_, files_.ResponseJsonFilePath}, timings_,
                [this, restart = std::move(restartCore)] {
                  restarts_.Add();
                  if (restart) restart();
                }) {}

std::unique_lock<std::mutex> Exchange::Lock() { return std::unique_lock(mu_); }

std::string Exchange::Communicate(std::string_view request, const std::unique_lock<std::mutex>& held) {
  assert(held.owns_lock() && held.mutex() == &mu_);
  (void)held;
  const std::uint64_t number = current_.fetch_add(1) + 1;
  const auto start = std::chrono::steady_clock::now();
  Write(request);
  auto answer = core::JsonResponse(files_.ResponseJsonFilePath, timings_);
  if (answer) {
    roundTrip_.Observe(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  } else {
    unanswered_.Add();
  }
  // After every exchange, answered or not: an answered one leaves its response
  // file for the watchdog to take away, so the next exchange waits for a fresh one.
  watchdog_.Watch(number);
  return answer ? std::move(*answer) : std::string();
}

std::string Exchange::Communicate(std::string_view request) { return Communicate(request, Lock()); }

void Exchange::Write(std::string_view request) { core::JsonRequest(files_.RequestJsonFilePath, request); }

}  // namespace apiserver::core
