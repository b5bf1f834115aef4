#pragma once
// The station's one standard log: standard error, lines of the local date and
// time followed by the items joined by single blanks. Errors, warnings and the
// reason the station stops are always written: the journal is the only place
// anyone looks when a station misbehaves. The detailed lines (Println, Printf)
// are written only while detail is on, which Debug decides after start-up.
//
// Thread-safety: every function may be called from any thread.

#include <fmt/format.h>

#include <atomic>
#include <string>
#include <string_view>

namespace apiserver::logging {

namespace detail {
extern std::atomic<bool> detailed;
void Write(std::string_view line);
// The line as written: trailing line feeds dropped, every other control
// character but the tab shown as an escape (\n, \r, \x1b).
std::string EscapeControls(std::string_view line);
[[noreturn]] void ExitFatal();

template <class... Items>
std::string Join(const Items&... items) {
  std::string out;
  bool first = true;
  ((out += (first ? "" : " "), first = false, fmt::format_to(std::back_inserter(out), "{}", items)), ...);
  return out;
}
}  // namespace detail

// True while detailed lines reach standard error; callers may skip building
// costly items.
inline bool Enabled() { return detail::detailed.load(std::memory_order_relaxed); }

// Keeps or drops the detailed lines from now on; problems are always written.
void SetDetailed(bool on);

// Something failed or was refused that someone looking after the station must
// be able to find: written whatever Debug says.
template <class... Items>
void Error(const Items&... items) {
  detail::Write(detail::Join(items...));
}

// Something went wrong and was worked around (a retry, a fallback): written
// whatever Debug says.
template <class... Items>
void Warning(const Items&... items) {
  detail::Write(detail::Join(items...));
}

// A detailed line: the items joined by single blanks, the way the station has
// always logged.
template <class... Items>
void Println(const Items&... items) {
  if (!Enabled()) return;
  detail::Write(detail::Join(items...));
}

template <class... Args>
void Printf(fmt::format_string<Args...> format, Args&&... args) {
  if (!Enabled()) return;
  std::string line = fmt::format(format, std::forward<Args>(args)...);
  // Callers copy formats that end in a line feed; the log adds its own.
  if (!line.empty() && line.back() == '\n') line.pop_back();
  detail::Write(line);
}

// Logs why, always, and ends the process with exit status 1.
template <class... Items>
[[noreturn]] void Fatal(const Items&... items) {
  detail::Write(detail::Join(items...));
  detail::ExitFatal();
}

}  // namespace apiserver::logging
