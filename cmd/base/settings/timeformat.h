#pragma once
// Date-time layouts written as the rendering of the reference instant
// Mon Jan 2 15:04:05 MST 2006 (zone offset -0700): each element of that instant
// in the layout stands for the same element of the time formatted.

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace apiserver::settings {

// A broken-down local time with what the layout elements need.
struct LocalTime {
  std::tm tm{};    // tm_gmtoff and tm_zone describe the zone
  long nanos = 0;  // fraction of the second
};

LocalTime ToLocal(std::chrono::system_clock::time_point t);
std::string FormatTime(std::string_view layout, const LocalTime& t);
inline std::string FormatTime(std::string_view layout, std::chrono::system_clock::time_point t) {
  return FormatTime(layout, ToLocal(t));
}
// The current local time in layout; an empty layout gives an empty text.
inline std::string FormatNow(std::string_view layout) { return FormatTime(layout, std::chrono::system_clock::now()); }

// The date of a text that layout rendered; none when the text does not follow
// the layout or the layout holds no whole date. The time of day and the zone
// are read past, not taken.
std::optional<std::chrono::year_month_day> ParseDate(std::string_view layout, std::string_view text);

// The local wall-clock time of a text that layout rendered, read strictly: the
// whole text follows the layout, which holds a date and at least the hour and
// minute, and every value is in range (a 12-hour clock needs AM or PM). The
// fraction of a second and the zone are read past. None otherwise.
std::optional<std::tm> ParseTime(std::string_view layout, std::string_view text);

}  // namespace apiserver::settings
