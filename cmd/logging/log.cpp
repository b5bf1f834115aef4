#include "logging/log.h"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <unistd.h>
#include <cstdio>

namespace logging {

namespace detail {
std::atomic<bool> enabled{true};

namespace {
spdlog::logger& logger() {
  // Built on first use so that settings loading, which runs before main's body,
  // can already log.
  static spdlog::logger* instance = [] {
    auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    auto* l = new spdlog::logger("station", sink);
    l->set_pattern("%Y/%m/%d %H:%M:%S %v");
    l->set_level(spdlog::level::info);
    l->flush_on(spdlog::level::info);
    return l;
  }();
  return *instance;
}
}  // namespace

void write(std::string_view line) { logger().info("{}", line); }

void exitFatal() {
  logger().flush();
  std::fflush(nullptr);
  // No static destructors: other threads are still running.
  _exit(1);
}
}  // namespace detail

void Silence() { detail::enabled.store(false, std::memory_order_relaxed); }

}  // namespace logging
