/*
 * Writes and reads times by a layout that is itself a sample date: January 2, 2006, 15:04:05.
 * nextChunk splits a layout into literal text and elements, and both directions depend on it, so a
 * spelling added there needs a case in FormatTime and in readLayout. FormatTime copies the
 * literals and renders each element from a LocalTime, which ToLocal makes from a clock time.
 * ParseDate and ParseTime let readLayout collect the raw numbers first and judge their ranges
 * afterwards.
 */
#include "base/settings/timeformat.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace apiserver::settings {

namespace {

// The elements a layout can hold. Zero forms pad with zeros and Under forms with spaces. ISO8601
// zones print Z at offset zero, where the Num zones print digits.
enum class Std {
  None,
  LongMonth,
  Month,
  NumMonth,
  ZeroMonth,
  LongWeekDay,
  WeekDay,
  Day,
  UnderDay,
  ZeroDay,
  UnderYearDay,
  ZeroYearDay,
  Hour,
  Hour12,
  ZeroHour12,
  Minute,
  ZeroMinute,
  Second,
  ZeroSecond,
  LongYear,
  Year,
  PM,
  LowerPm,
  TZ,
  ISO8601TZ,
  ISO8601SecondsTZ,
  ISO8601ShortTZ,
  ISO8601ColonTZ,
  ISO8601ColonSecondsTZ,
  NumTZ,
  NumSecondsTz,
  NumShortTZ,
  NumColonTZ,
  NumColonSecondsTZ,
  FracSecond0,
  FracSecond9,
};

// Indexed by tm_mon, so January must stay first. The short names are the first three letters, cut
// from here in both directions.
constexpr std::array<std::string_view, 12> kLongMonths{"January",   "February", "March",    "April",
                                                       "May",       "June",     "July",     "August",
                                                       "September", "October",  "November", "December"};
// Indexed by tm_wday, which counts from Sunday as 0.
constexpr std::array<std::string_view, 7> kLongDays{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                    "Thursday", "Friday", "Saturday"};

// One step through a layout. The text between the previous position and `at` is literal; std None
// marks the end of the layout.
struct Chunk {
  std::size_t at = 0;   // where the element starts
  std::size_t len = 0;  // its length in the layout
  Std std = Std::None;
  int digits = 0;  // fractional digits
};

bool startsWithLower(std::string_view s) { return !s.empty() && s[0] >= 'a' && s[0] <= 'z'; }
bool isDigit(std::string_view s, std::size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// The next element of the layout at or after position `from`.
Chunk nextChunk(std::string_view l, std::size_t from) {
  // Near the end substr gives a shorter piece, which compares unequal, so no length check is
  // needed as long as i lies within the layout.
  auto has = [&](std::size_t i, std::string_view w) { return l.substr(i, w.size()) == w; };
  for (std::size_t i = from; i < l.size(); ++i) {
    switch (l[i]) {
      case 'J':
        if (has(i, "Jan")) {
          // The long name is tried first because the short one begins it. "Jan" before another
          // small letter, as in "Janet", is ordinary text.
          if (has(i, "January")) return {i, 7, Std::LongMonth};
          if (!startsWithLower(l.substr(i + 3))) return {i, 3, Std::Month};
        }
        break;
      case 'M':
        if (has(i, "Mon")) {
          if (has(i, "Monday")) return {i, 6, Std::LongWeekDay};
          if (!startsWithLower(l.substr(i + 3))) return {i, 3, Std::WeekDay};
        }
        if (has(i, "MST")) return {i, 3, Std::TZ};
        break;
      case '0':
        if (i + 1 < l.size() && l[i + 1] >= '1' && l[i + 1] <= '6') {
          static constexpr Std k0x[] = {Std::ZeroMonth,  Std::ZeroDay,    Std::ZeroHour12,
                                        Std::ZeroMinute, Std::ZeroSecond, Std::Year};
          // The second digit picks the entry: "04" gives index 3, the minute with two digits.
          return {i, 2, k0x[l[i + 1] - '1']};
        }
        if (has(i, "002")) return {i, 3, Std::ZeroYearDay};
        break;
      case '1':
        if (i + 1 < l.size() && l[i + 1] == '5') return {i, 2, Std::Hour};
        // Any 1 not followed by 5 is the month, even inside a longer number, so digits meant as
        // literal text in a layout are risky.
        return {i, 1, Std::NumMonth};
      case '2':
        // The year has to be tried before the single 2, which would otherwise take its first digit
        // as the day.
        if (has(i, "2006")) return {i, 4, Std::LongYear};
        return {i, 1, Std::Day};
      case '_':
        if (i + 1 < l.size() && l[i + 1] == '2') {
          // "_2006" is a literal underscore followed by the year.
          if (has(i + 1, "2006")) return {i + 1, 4, Std::LongYear};
          return {i, 2, Std::UnderDay};
        }
        if (has(i, "__2")) return {i, 3, Std::UnderYearDay};
        break;
      case '3':
        return {i, 1, Std::Hour12};
      case '4':
        return {i, 1, Std::Minute};
      case '5':
        return {i, 1, Std::Second};
      case 'P':
        if (i + 1 < l.size() && l[i + 1] == 'M') return {i, 2, Std::PM};
        break;
      case 'p':
        if (i + 1 < l.size() && l[i + 1] == 'm') return {i, 2, Std::LowerPm};
        break;
      case '-':
        // Longer forms stand before the shorter ones that begin them: with "-07" first, "-0700"
        // would end after the hours and leave "00" as literal text.
        if (has(i, "-070000")) return {i, 7, Std::NumSecondsTz};
        if (has(i, "-07:00:00")) return {i, 9, Std::NumColonSecondsTZ};
        if (has(i, "-0700")) return {i, 5, Std::NumTZ};
        if (has(i, "-07:00")) return {i, 6, Std::NumColonTZ};
        if (has(i, "-07")) return {i, 3, Std::NumShortTZ};
        break;
      case 'Z':
        if (has(i, "Z070000")) return {i, 7, Std::ISO8601SecondsTZ};
        if (has(i, "Z07:00:00")) return {i, 9, Std::ISO8601ColonSecondsTZ};
        if (has(i, "Z0700")) return {i, 5, Std::ISO8601TZ};
        if (has(i, "Z07:00")) return {i, 6, Std::ISO8601ColonTZ};
        if (has(i, "Z07")) return {i, 3, Std::ISO8601ShortTZ};
        break;
      case '.':
      case ',':
        if (i + 1 < l.size() && (l[i + 1] == '0' || l[i + 1] == '9')) {
          char ch = l[i + 1];
          std::size_t j = i + 1;
          while (j < l.size() && l[j] == ch) ++j;
          // Only a run of digits that ends here is a fraction.
          if (!isDigit(l, j)) {
            // The separator belongs to the element: ".000" has length 4 and 3 digits. In
            // "02.01.2006" the run of zeros after the first dot meets a 1, so that dot stays
            // literal and "01" is read as the month.
            Chunk c{i, j - i, ch == '0' ? Std::FracSecond0 : Std::FracSecond9};
            c.digits = static_cast<int>(j - (i + 1));
            return c;
          }
        }
        break;
      default:
        break;
    }
  }
  // With `at` at the end, the caller treats whatever is left as literal text.
  return {l.size(), 0, Std::None};
}

// Width is a minimum, padded with zeros: 7 at width 2 gives "07", at width 0 "7", and 2006 at
// width 2 stays whole. The sign is written first and does not count towards the width.
void appendInt(std::string& out, long v, int width) {
  char buf[32];
  if (v < 0) {
    out += '-';
    v = -v;
  }
  int n = std::snprintf(buf, sizeof buf, "%0*ld", width, v);
  out.append(buf, static_cast<std::size_t>(n));
}

void appendZone(std::string& out, long offsetSeconds, Std s) {
  bool iso = s == Std::ISO8601TZ || s == Std::ISO8601SecondsTZ || s == Std::ISO8601ShortTZ ||
             s == Std::ISO8601ColonTZ || s == Std::ISO8601ColonSecondsTZ;
  if (iso && offsetSeconds == 0) {
    out += 'Z';
    return;
  }
  // Whole minutes east of UTC. An offset of -12600 seconds gives -210, so the sign is written once
  // and 210 splits into 03 and 30: "-03:30" with a colon. Taking the sign off first keeps the
  // remainder from being negative.
  long zone = offsetSeconds / 60;
  long absOffset = offsetSeconds < 0 ? -offsetSeconds : offsetSeconds;
  if (zone < 0) {
    out += '-';
    zone = -zone;
  } else {
    out += '+';
  }
  appendInt(out, zone / 60, 2);
  bool colon = s == Std::ISO8601ColonTZ || s == Std::NumColonTZ || s == Std::ISO8601ColonSecondsTZ ||
               s == Std::NumColonSecondsTZ;
  if (colon) out += ':';
  // The short forms end at the hours: 19800 seconds gives "+05".
  if (s != Std::NumShortTZ && s != Std::ISO8601ShortTZ) appendInt(out, zone % 60, 2);
  bool seconds = s == Std::ISO8601SecondsTZ || s == Std::NumSecondsTz || s == Std::NumColonSecondsTZ ||
                 s == Std::ISO8601ColonSecondsTZ;
  if (seconds) {
    if (colon) out += ':';
    appendInt(out, absOffset % 60, 2);
  }
}

void appendFraction(std::string& out, long nanos, int digits, bool trim, char sep) {
  char buf[10];
  // Exactly nine digits and the closing zero fill buf, so nanos must lie between 0 and 999999999.
  // The leading zeros matter: 5000000 ns is "005000000", of which three digits give "005".
  std::snprintf(buf, sizeof buf, "%09ld", nanos);
  // Digits are cut off, not rounded, and a layout asking for more than nine gets nine.
  int n = digits > 9 ? 9 : digits;
  if (trim) {
    while (n > 0 && buf[n - 1] == '0') --n;
    // In the trimmed form 120000000 ns under ".999" gives ".12", and a whole second prints
    // nothing, not even the separator.
    if (n == 0) return;
  }
  out += sep;
  out.append(buf, static_cast<std::size_t>(n));
}

}  // namespace

LocalTime ToLocal(std::chrono::system_clock::time_point t) {
  auto secs = std::chrono::time_point_cast<std::chrono::seconds>(t);
  // The cast rounds towards zero, which is upwards before 1970. A time 0.25 s before the epoch
  // becomes second 0; stepping back to -1 leaves 750000000 ns, so nanos is never negative.
  if (secs > t) secs -= std::chrono::seconds(1);
  LocalTime out;
  std::time_t tt = std::chrono::system_clock::to_time_t(secs);
  // Uses the time zone of the process and fills the caller's own tm, not the static one that
  // localtime shares between threads.
  localtime_r(&tt, &out.tm);
  out.nanos = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(t - secs).count());
  return out;
}

// Fields of tm are used as indexes without a check, so tm_mon must be 0 to 11 and tm_wday 0 to 6.
std::string FormatTime(std::string_view layout, const LocalTime& t) {
  std::string out;
  out.reserve(layout.size() + 10);
  const std::tm& tm = t.tm;
  int year = tm.tm_year + 1900;
  std::size_t pos = 0;
  while (pos < layout.size()) {
    Chunk c = nextChunk(layout, pos);
    // Literal text is copied before the end test, so text after the last element is kept.
    out.append(layout.substr(pos, c.at - pos));
    if (c.std == Std::None) break;
    pos = c.at + c.len;
    int hour = tm.tm_hour;
    switch (c.std) {
      case Std::Year:
        appendInt(out, year % 100 < 0 ? -(year % 100) : year % 100, 2);
        break;
      case Std::LongYear:
        appendInt(out, year, 4);
        break;
      case Std::Month:
        out += kLongMonths[tm.tm_mon].substr(0, 3);
        break;
      case Std::LongMonth:
        out += kLongMonths[tm.tm_mon];
        break;
      case Std::NumMonth:
        appendInt(out, tm.tm_mon + 1, 0);
        break;
      case Std::ZeroMonth:
        appendInt(out, tm.tm_mon + 1, 2);
        break;
      case Std::WeekDay:
        out += kLongDays[tm.tm_wday].substr(0, 3);
        break;
      case Std::LongWeekDay:
        out += kLongDays[tm.tm_wday];
        break;
      case Std::Day:
        appendInt(out, tm.tm_mday, 0);
        break;
      case Std::UnderDay:
        if (tm.tm_mday < 10) out += ' ';
        appendInt(out, tm.tm_mday, 0);
        break;
      case Std::ZeroDay:
        appendInt(out, tm.tm_mday, 2);
        break;
      case Std::UnderYearDay: {
        int yday = tm.tm_yday + 1;
        // Two separate tests pad to three places: day 7 gets two spaces, day 42 one.
        if (yday < 100) out += ' ';
        if (yday < 10) out += ' ';
        appendInt(out, yday, 0);
        break;
      }
      case Std::ZeroYearDay:
        appendInt(out, tm.tm_yday + 1, 3);
        break;
      case Std::Hour:
        appendInt(out, hour, 2);
        break;
      case Std::Hour12:
        // Midnight and noon both show 12, and 13 shows 1.
        appendInt(out, hour % 12 == 0 ? 12 : hour % 12, 0);
        break;
      case Std::ZeroHour12:
        appendInt(out, hour % 12 == 0 ? 12 : hour % 12, 2);
        break;
      case Std::Minute:
        appendInt(out, tm.tm_min, 0);
        break;
      case Std::ZeroMinute:
        appendInt(out, tm.tm_min, 2);
        break;
      case Std::Second:
        appendInt(out, tm.tm_sec, 0);
        break;
      case Std::ZeroSecond:
        appendInt(out, tm.tm_sec, 2);
        break;
      case Std::PM:
        out += hour >= 12 ? "PM" : "AM";
        break;
      case Std::LowerPm:
        out += hour >= 12 ? "pm" : "am";
        break;
      case Std::TZ:
        // A tm not filled by the system, such as one from ParseTime, has no zone name; the numeric
        // offset stands in for it.
        if (tm.tm_zone != nullptr && tm.tm_zone[0] != '\0') {
          out += tm.tm_zone;
        } else {
          appendZone(out, tm.tm_gmtoff, Std::NumTZ);
        }
        break;
      case Std::FracSecond0:
      case Std::FracSecond9:
        // The separator comes from the layout, so a comma there gives a comma in the output.
        appendFraction(out, t.nanos, c.digits, c.std == Std::FracSecond9, layout[c.at]);
        break;
      default:
        // Only the numeric zones are left here, since None has already ended the loop.
        appendZone(out, tm.tm_gmtoff, c.std);
        break;
    }
  }
  return out;
}

namespace {

// What a text rendered by a layout says, element by element; -1 where the
// layout has no such element.
struct LayoutReading {
  int year = 0;
  // Month and day stay 0 when the layout lacks them. No date has a 0 there, so
  // readingDate(...).ok() fails and both parsers return none.
  unsigned month = 0;
  unsigned day = 0;
  int hour = -1;  // as written: 0 to 23, or 1 to 12 where the layout has a 12-hour clock
  bool twelveHour = false;
  int minute = -1;
  int second = -1;
  // A view into the text being read, valid only as long as that text.
  std::string_view meridiem;  // "AM", "pm", ... as written
};

// The text read element by element; none when it does not follow the layout.
// Values are read, not checked.
std::optional<LayoutReading> readLayout(std::string_view layout, std::string_view text) {
  LayoutReading r;
  int& year = r.year;
  unsigned& month = r.month;
  unsigned& day = r.day;
  std::size_t pos = 0;  // in text
  // Reads between min and max decimal digits; none when fewer are there.
  auto number = [&](std::size_t min, std::size_t max) -> std::optional<int> {
    int v = 0;
    std::size_t n = 0;
    while (n < max && isDigit(text, pos + n)) v = v * 10 + (text[pos + n++] - '0');
    // The position moves only on success. At most max digits are taken, so number(2, 2) on "123"
    // reads 12 and leaves the 3 for the next element.
    if (n < min) return std::nullopt;
    pos += n;
    return v;
  };
  auto skipWhile = [&](auto pred) {
    while (pos < text.size() && pred(text[pos])) ++pos;
  };
  auto isLetter = [](char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); };
  auto monthNamed = [&](std::size_t len) -> bool {
    for (std::size_t m = 0; m < kLongMonths.size(); ++m) {
      // Length 0 asks for the full name. The comparison is exact, so "january" does not match.
      std::string_view name = len == 0 ? kLongMonths[m] : kLongMonths[m].substr(0, len);
      if (text.substr(pos, name.size()) == name) {
        pos += name.size();
        month = static_cast<unsigned>(m + 1);
        return true;
      }
    }
    return false;
  };

  std::size_t at = 0;  // in layout
  while (true) {
    Chunk c = nextChunk(layout, at);
    std::string_view literal = layout.substr(at, c.at - at);
    // Checked before the end test, so literal text behind the last element must match too.
    if (text.substr(pos, literal.size()) != literal) return std::nullopt;
    pos += literal.size();
    if (c.std == Std::None) break;
    at = c.at + c.len;
    // Starts as a value, not as none, so elements that never call number pass the check after the
    // switch.
    std::optional<int> v = 0;
    switch (c.std) {
      case Std::LongYear:
        v = number(4, 4);
        if (v) year = *v;
        break;
      case Std::Year:  // as the formatter's readers take two digits: 69 to 99 are the 1900s
        v = number(2, 2);
        if (v) year = *v + (*v >= 69 ? 1900 : 2000);
        break;
      case Std::ZeroMonth:
        v = number(2, 2);
        if (v) month = static_cast<unsigned>(*v);
        break;
      case Std::NumMonth:
        v = number(1, 2);
        if (v) month = static_cast<unsigned>(*v);
        break;
      case Std::Month:
        if (!monthNamed(3)) return std::nullopt;
        break;
      case Std::LongMonth:
        if (!monthNamed(0)) return std::nullopt;
        break;
      case Std::UnderDay:
        // One padding space is optional: " 5", "5" and "15" are all accepted.
        if (pos < text.size() && text[pos] == ' ') ++pos;
        [[fallthrough]];
      case Std::Day:
        v = number(1, 2);
        if (v) day = static_cast<unsigned>(*v);
        break;
      case Std::ZeroDay:
        v = number(2, 2);
        if (v) day = static_cast<unsigned>(*v);
        break;
      case Std::UnderYearDay:
        skipWhile([](char ch) { return ch == ' '; });
        // The day of the year is stepped over but not kept; the date has to come from month and
        // day elements.
        v = number(1, 3);
        break;
      case Std::ZeroYearDay:
        v = number(3, 3);
        break;
      case Std::Hour:
        v = number(2, 2);
        if (v) r.hour = *v;
        break;
      case Std::ZeroHour12:
      case Std::Hour12:
        v = c.std == Std::ZeroHour12 ? number(2, 2) : number(1, 2);
        if (v) r.hour = *v;
        r.twelveHour = true;
        break;
      case Std::ZeroMinute:
      case Std::Minute:
        v = c.std == Std::ZeroMinute ? number(2, 2) : number(1, 2);
        if (v) r.minute = *v;
        break;
      case Std::ZeroSecond:
      case Std::Second:
        v = c.std == Std::ZeroSecond ? number(2, 2) : number(1, 2);
        if (v) r.second = *v;
        break;
      case Std::PM:
      case Std::LowerPm: {
        std::size_t from = pos;
        skipWhile(isLetter);
        // Any run of letters, even an empty one, is taken here; ParseTime decides whether it is a
        // valid half of the day.
        r.meridiem = text.substr(from, pos - from);
        break;
      }
      case Std::WeekDay:
      case Std::LongWeekDay:
        skipWhile(isLetter);
        break;
      case Std::FracSecond0:
      case Std::FracSecond9:
        // The fraction may be missing altogether, and its digits are dropped, so parsed times are
        // whole seconds.
        if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) ++pos;
        skipWhile([](char ch) { return ch >= '0' && ch <= '9'; });
        break;
      default:  // the zones: a name, Z, or a signed offset
        // The zone is passed over and not kept, so the result is the clock time as written,
        // without conversion.
        skipWhile(
            [&](char ch) { return isLetter(ch) || (ch >= '0' && ch <= '9') || ch == '+' || ch == '-' || ch == ':'; });
        break;
    }
    if (!v) return std::nullopt;
  }
  // Left-over text is a failure: "02.01.2006" as layout refuses "05.03.2024 10:00".
  if (pos != text.size()) return std::nullopt;
  return r;
}

std::chrono::year_month_day readingDate(const LayoutReading& r) {
  return {std::chrono::year(r.year), std::chrono::month(r.month), std::chrono::day(r.day)};
}

}  // namespace

std::optional<std::chrono::year_month_day> ParseDate(std::string_view layout, std::string_view text) {
  auto r = readLayout(layout, text);
  // ok() knows the length of each month and leap years, so 30 February is refused here although
  // readLayout accepted its digits.
  if (!r || !readingDate(*r).ok()) return std::nullopt;
  return readingDate(*r);
}

std::optional<std::tm> ParseTime(std::string_view layout, std::string_view text) {
  auto r = readLayout(layout, text);
  // Hour and minute are required; their -1 shows that the layout has no such element. Seconds may
  // be missing.
  if (!r || !readingDate(*r).ok() || r->hour < 0 || r->minute < 0) return std::nullopt;
  int hour = r->hour;
  if (r->twelveHour) {
    if (hour < 1 || hour > 12) return std::nullopt;
    bool am = r->meridiem == "AM" || r->meridiem == "am";
    bool pm = r->meridiem == "PM" || r->meridiem == "pm";
    // A 12-hour value means two different times without its half, so it is refused unless AM or PM
    // is there, in all capitals or all small letters.
    if (!am && !pm) return std::nullopt;
    // The remainder turns 12 into 0 first: 12 AM becomes 0, 12 PM becomes 12 and 1 PM becomes 13.
    hour = hour % 12 + (pm ? 12 : 0);
  }
  // Turns the -1 of a layout without seconds into 0. The test below also refuses 60, so leap
  // seconds are not accepted.
  int second = std::max(r->second, 0);
  if (hour > 23 || r->minute > 59 || second > 59) return std::nullopt;
  std::tm tm{};
  tm.tm_year = r->year - 1900;
  tm.tm_mon = static_cast<int>(r->month) - 1;
  tm.tm_mday = static_cast<int>(r->day);
  tm.tm_hour = hour;
  tm.tm_min = r->minute;
  tm.tm_sec = second;
  // Leaves it to mktime to find out whether summer time applies. tm_wday and tm_yday stay 0 until
  // mktime fills them, so weekday names must not be formatted from this tm before that.
  tm.tm_isdst = -1;
  return tm;
}

}  // namespace apiserver::settings
