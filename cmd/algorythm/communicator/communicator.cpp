#include "algorythm/communicator/communicator.h"

#include "algorythm/tool/tool.h"
#include "algorythm/watcher/watcher.h"
#include "settings/settings.h"

#include <atomic>
#include <cassert>
#include <thread>

namespace communicator {

namespace {

std::mutex& exchangeMutex() {
  static std::mutex m;
  return m;
}

std::atomic<std::uint64_t> exchange{0};

}  // namespace

std::unique_lock<std::mutex> ExchangeLock() { return std::unique_lock(exchangeMutex()); }

std::uint64_t CurrentExchange() { return exchange.load(); }

std::string CommunicateWithCore(std::string_view request, const std::unique_lock<std::mutex>& held) {
  assert(held.owns_lock() && held.mutex() == &exchangeMutex());
  (void)held;
  const std::uint64_t number = exchange.fetch_add(1) + 1;
  WriteToCore(request);
  auto answer = tool::JsonResponse(settings::AppConfig.Jsonfiler.ResponseJsonFilePath);
  // After every exchange, answered or not: an answered one leaves its response
  // file for the watchdog to take away, so the next exchange waits for a fresh one.
  std::thread(watcher::RestartUnavailableCoreService, number).detach();
  return answer ? std::move(*answer) : std::string();
}

std::string CommunicateWithCore(std::string_view request) { return CommunicateWithCore(request, ExchangeLock()); }

void WriteToCore(std::string_view request) { tool::JsonRequest(request); }

}  // namespace communicator
