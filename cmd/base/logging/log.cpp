#include "base/logging/log.h"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <unistd.h>
#include <cstdio>

namespace apiserver::logging {

namespace detail {
std::atomic<bool> detailed{true};

namespace {
spdlog::logger& logger() {
  // Built on first use, so that whatever logs first (reading the settings, at
  // the very start) finds it ready.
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

std::string EscapeControls(std::string_view line) {
  // Line feeds that end an item are the line's own end, not text.
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  std::string out;
  out.reserve(line.size());
  for (char ch : line) {
    auto c = static_cast<unsigned char>(ch);
    if ((c >= 0x20 && c != 0x7f) || c == '\t') {
      out += ch;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += fmt::format("\\x{:02x}", c);
    }
  }
  return out;
}

// Texts from clients, the core and the scanner reach the log: none of them may
// start a line of its own and pass for the station's.
void Write(std::string_view line) { logger().info("{}", EscapeControls(line)); }

void ExitFatal() {
  logger().flush();
  std::fflush(nullptr);
  // No static destructors: other threads are still running.
  _exit(1);
}
}  // namespace detail

void SetDetailed(bool on) { detail::detailed.store(on, std::memory_order_relaxed); }

}  // namespace apiserver::logging
