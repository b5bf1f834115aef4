#pragma once
// The station's one standard log: standard error, lines of the local date and
// time followed by the items joined by single blanks. After start-up the log is
// silenced unless Debug is set; a fatal call still ends the process.
//
// Thread-safety: every function may be called from any thread.

#include <fmt/format.h>

#include <atomic>
#include <string>
#include <string_view>

namespace logging {

namespace detail {
extern std::atomic<bool> enabled;
void write(std::string_view line);
// The line as written: trailing line feeds dropped, every other control
// character but the tab shown as an escape (\n, \r, \x1b).
std::string EscapeControls(std::string_view line);
[[noreturn]] void exitFatal();

template <class... Items>
std::string join(const Items&... items) {
  std::string out;
  bool first = true;
  ((out += (first ? "" : " "), first = false, fmt::format_to(std::back_inserter(out), "{}", items)), ...);
  return out;
}
}  // namespace detail

// True while lines reach standard error; callers may skip building costly items.
inline bool Enabled() { return detail::enabled.load(std::memory_order_relaxed); }

// Discards every later line for the rest of the run.
void Silence();

// Writes the items joined by single blanks, the way the station has always logged.
template <class... Items>
void Println(const Items&... items) {
  if (!Enabled()) return;
  detail::write(detail::join(items...));
}

template <class... Args>
void Printf(fmt::format_string<Args...> format, Args&&... args) {
  if (!Enabled()) return;
  std::string line = fmt::format(format, std::forward<Args>(args)...);
  // Callers copy formats that end in a line feed; the log adds its own.
  if (!line.empty() && line.back() == '\n') line.pop_back();
  detail::write(line);
}

// Logs (unless silenced) and ends the process with exit status 1.
template <class... Items>
[[noreturn]] void Fatal(const Items&... items) {
  if (Enabled()) detail::write(detail::join(items...));
  detail::exitFatal();
}

}  // namespace logging
