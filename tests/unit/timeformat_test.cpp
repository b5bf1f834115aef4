/*
 * Checks that times are written and read by a layout that shows how one fixed moment, 2 January
 * 2006 at 15:04:05, would look. Rendering is compared with fixed texts first. The two readers are
 * then tested by rendering a time, reading the text back and comparing the fields, and by texts
 * that they must refuse. ParseDate gives a calendar date, while ParseTime asks for a complete time
 * of day as well. Apart from the local zone test, the times are built by hand with their own
 * offset and zone name, so the results do not depend on the machine.
 */
#include "base/settings/timeformat.h"

#include <gtest/gtest.h>

using namespace apiserver;

namespace {

// Builds a local time from ordinary calendar numbers; std::tm counts years from 1900 and months
// from 0. The offset is in seconds east of UTC, and it only labels the time: the hour given is
// already the local one. The zone name is kept as a pointer, so it must outlive the result, as the
// string literals used here do.
settings::LocalTime at(int year, int month, int day, int hour, int min, int sec, long nanos = 0, long offset = 0,
                       const char* zone = "UTC") {
  settings::LocalTime t;
  t.tm.tm_year = year - 1900;
  t.tm.tm_mon = month - 1;
  t.tm.tm_mday = day;
  t.tm.tm_hour = hour;
  t.tm.tm_min = min;
  t.tm.tm_sec = sec;
  t.tm.tm_gmtoff = offset;
  t.tm.tm_zone = zone;
  // timegm reads the fields as UTC and may rewrite the offset and the zone name, so it works on a
  // copy and only the two computed fields are taken over.
  std::tm copy = t.tm;
  copy.tm_isdst = 0;
  timegm(&copy);  // fills the weekday and the day of the year
  t.tm.tm_wday = copy.tm_wday;
  t.tm.tm_yday = copy.tm_yday;
  t.nanos = nanos;
  return t;
}

// A fraction of zeros keeps its length (.000 gives .120), while one of nines drops closing zeros
// (.999 gives .12) and vanishes with its point when nothing is left. Digits are cut and not
// rounded: 123456789 ns in three places is 123. Z stands for an offset of zero and otherwise gives
// way to the number. "002" is the day of the year: 3 March 2024 is 31 + 29 + 3 = 63.
TEST(TimeFormat, RendersEachElementOfTheLayout) {
  const auto afternoon = at(2024, 3, 3, 19, 5, 9, 120000000, 3 * 3600, "MSK");
  const auto morning = at(2006, 1, 2, 0, 4, 5, 0, -7 * 3600, "MST");
  const auto utc = at(2023, 11, 28, 12, 30, 0, 123456789, 0, "UTC");
  struct Case {
    const char* layout;
    settings::LocalTime t;
    const char* want;
  } cases[] = {
      {"2006-01-02 15:04:05", afternoon, "2024-03-03 19:05:09"},
      {"", afternoon, ""},
      {"06 1 2 3 4 5", afternoon, "24 3 3 7 5 9"},
      {"Jan January Mon Monday", afternoon, "Mar March Sun Sunday"},
      {"_2|02|2", at(2024, 3, 3, 1, 1, 1), " 3|03|3"},
      {"_2", at(2024, 3, 13, 1, 1, 1), "13"},
      {"03:04 PM pm", afternoon, "07:05 PM pm"},
      {"3 PM", morning, "12 AM"},
      {"15:04:05.000", afternoon, "19:05:09.120"},
      {"15:04:05.999", afternoon, "19:05:09.12"},
      {"05.999", morning, "05"},
      {"05.000000000", utc, "00.123456789"},
      {"05,000", utc, "00,123"},
      {"MST -0700 -07:00 -07 Z07:00 Z0700", afternoon, "MSK +0300 +03:00 +03 +03:00 +0300"},
      {"Z07:00 -0700", utc, "Z +0000"},
      {"Z07:00", morning, "-07:00"},
      {"02.01.2006 15:04:05", afternoon, "03.03.2024 19:05:09"},
      {"Janet", afternoon, "Janet"},  // a word that only starts like a month name
      {"Monkey", afternoon, "Monkey"},
      {"_2006", afternoon, "_2024"},
      {"002 __2", afternoon, "063  63"},
      {"literal text", afternoon, "literal text"},
      {"15h", at(2024, 1, 1, 9, 0, 0), "09h"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout);
    EXPECT_EQ(settings::FormatTime(c.layout, c.t), c.want);
  }
}

TEST(TimeFormat, UsesTheLocalZone) {
  // tzset makes the C library read TZ again. The variable belongs to the whole process, so it is
  // removed at the end to keep the Moscow zone out of the tests that follow.
  setenv("TZ", "Europe/Moscow", 1);
  tzset();
  auto t = std::chrono::system_clock::from_time_t(1709481909);  // 2024-03-03 16:05:09 UTC
  // Moscow is three hours ahead of UTC, so 16:05:09 becomes 19:05:09.
  EXPECT_EQ(settings::FormatTime("2006-01-02 15:04:05 MST -07:00", t), "2024-03-03 19:05:09 MSK +03:00");
  unsetenv("TZ");
  tzset();
}

}  // namespace

namespace {

// Each layout's rendering of a time reads back as that time's date.
TEST(ParseDate, ReadsTheDateOfWhatEachLayoutRenders) {
  const auto afternoon = at(2024, 3, 3, 19, 5, 9, 120000000, 3 * 3600, "MSK");
  // With an offset of -7 hours this moment is already 1 January 2000 in UTC. The date must come
  // back as written, 31 December 1999, with no shift by the zone. The layout with a two-digit year
  // also requires 99 to be read as 1999 and 24 as 2024.
  const auto newYear = at(1999, 12, 31, 23, 59, 59, 999000000, -7 * 3600, "MST");
  for (const char* layout :
       {"2006-01-02 15:04:05", "02.01.2006 15:04", "Jan _2 2006 3:04PM", "Monday, 2 January 06",
        "2006-01-02T15:04:05.000Z07:00", "01/02/2006 15:04:05 MST", "2006-01-02 15:04:05.999999 -0700"}) {
    for (const auto& t : {afternoon, newYear}) {
      std::string text = settings::FormatTime(layout, t);
      SCOPED_TRACE(std::string(layout) + " / " + text);
      auto date = settings::ParseDate(layout, text);
      ASSERT_TRUE(date.has_value());
      // The expected date undoes the offsets of std::tm: 1900 is added to the year and 1 to the
      // month.
      EXPECT_EQ(*date, std::chrono::year_month_day(std::chrono::year(t.tm.tm_year + 1900),
                                                   std::chrono::month(static_cast<unsigned>(t.tm.tm_mon + 1)),
                                                   std::chrono::day(static_cast<unsigned>(t.tm.tm_mday))));
    }
  }
}

// Fitting the layout is not enough: the numbers must also name a day that exists, so 30 February
// is refused and not carried over into March. A layout without any date gives no result even when
// the text fits it exactly.
TEST(ParseDate, RefusesTextsThatDoNotFollowTheLayoutOrHoldNoDate) {
  struct Case {
    const char* layout;
    const char* text;
  } cases[] = {
      {"2006-01-02 15:04:05", "2024-03-03"},             // cut short
      {"2006-01-02 15:04:05", "2024-03-03 19:05:09 x"},  // more than the layout
      {"2006-01-02 15:04:05", "2024/03/03 19:05:09"},    // another separator
      {"2006-01-02", "2024-02-30"},                      // no such day
      {"2006-01-02", "2024-13-01"},                      // no such month
      {"15:04:05", "19:05:09"},                          // no date at all
      {"Jan 2 2006", "Foo 3 2024"},                      // no such month name
      {"2006-01-02", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.layout) + " / " + c.text);
    EXPECT_FALSE(settings::ParseDate(c.layout, c.text).has_value());
  }
}

// The clock is set from nothing but a whole time in the station's layout.
TEST(ParseTime, ReadsBackTheWallClockOfWhatEachLayoutRenders) {
  // The two times test both ends of the 12-hour clock: 19 is written as 7 PM and needs 12 added on
  // reading, while midnight is written as 12 AM and must come back as hour 0.
  const auto afternoon = at(2024, 3, 3, 19, 5, 9, 120000000, 3 * 3600, "MSK");
  const auto midnight = at(1999, 12, 31, 0, 0, 0, 0, -7 * 3600, "MST");
  for (const char* layout : {"2006-01-02 15:04:05", "02.01.2006 15:04:05", "Jan _2 2006 3:04:05PM",
                             "2006-01-02T15:04:05.000Z07:00", "01/02/2006 03:04:05 pm MST"}) {
    for (const auto& t : {afternoon, midnight}) {
      std::string text = settings::FormatTime(layout, t);
      SCOPED_TRACE(std::string(layout) + " / " + text);
      auto read = settings::ParseTime(layout, text);
      ASSERT_TRUE(read.has_value());
      // Only the wall clock fields are compared. The fraction, the offset and the zone name in
      // some layouts have to be read past, but they do not change the hour.
      EXPECT_EQ(read->tm_year, t.tm.tm_year);
      EXPECT_EQ(read->tm_mon, t.tm.tm_mon);
      EXPECT_EQ(read->tm_mday, t.tm.tm_mday);
      EXPECT_EQ(read->tm_hour, t.tm.tm_hour);
      EXPECT_EQ(read->tm_min, t.tm.tm_min);
      EXPECT_EQ(read->tm_sec, t.tm.tm_sec);
    }
  }
}

// The highest values allowed are 23:59:59, so second 60 is refused although std::tm has room for
// it. With an AM or PM mark the hour ends at 12, which rules out "13:04PM". A layout that has only
// a date is refused too, so a missing time of day is never taken for midnight.
TEST(ParseTime, RefusesAnythingButAWholeTimeInRange) {
  struct Case {
    const char* layout;
    const char* text;
  } cases[] = {
      {"2006-01-02 15:04:05", ""},
      {"2006-01-02 15:04:05", "2024-03-03"},             // no time of day
      {"2006-01-02 15:04:05", "2024-03-03 19:05:09 x"},  // more than the layout
      {"2006-01-02 15:04:05", "2024-03-03 19:05:09; "},  // likewise
      {"2006-01-02 15:04:05", "2024.03.03 19:05:09"},    // another layout
      {"2006-01-02 15:04:05", "2024-02-30 19:05:09"},    // no such day
      {"2006-01-02 15:04:05", "2024-03-03 24:00:00"},    // no such hour
      {"2006-01-02 15:04:05", "2024-03-03 19:60:00"},    // no such minute
      {"2006-01-02 15:04:05", "2024-03-03 19:05:60"},    // no such second
      {"2006-01-02 15:04:05", "next friday"},
      {"2006-01-02", "2024-03-03"},                 // a layout without a time of day
      {"3:04PM 2006-01-02", "13:04PM 2024-03-03"},  // no such 12-hour hour
      {"3:04PM 2006-01-02", "1:04XM 2024-03-03"},   // neither AM nor PM
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.layout) + " / " + c.text);
    // A refusal is an empty result, so a caller cannot mistake it for a time.
    EXPECT_FALSE(settings::ParseTime(c.layout, c.text).has_value());
  }
}

}  // namespace
