#pragma once
// Finding measurements for the history pages: filters, order and paging over
// the stored records, and the figures of each day.
//
// Dates are compared as text against the stored measuring time, so they follow
// the configured time layout; with the year-first layout a date such as
// "2026-12-16" selects its day.
//
// Thread-safety: every function may run on any thread.

#include "base/errors/errors.h"
#include "base/record/record.h"
#include "domain/measurement/measurement.h"
#include "store/db/pool.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace apiserver::measurement {

// What a client asked for, as the texts it sent; an absent text asks nothing.
struct ListQuery {
  std::optional<std::string> limit;      // at most this many records
  std::optional<std::string> offset;     // skip this many first
  std::optional<std::string> before;     // only ids below this one
  std::optional<std::string> barcode;    // barcodes holding this anywhere, any letter case
  std::optional<std::string> from;       // measured at or after this time text
  std::optional<std::string> to;         // measured up to this time text, its whole day for a date
  std::optional<std::string> delivered;  // comma list of OK, ERR, none (not asked yet)
  std::optional<std::string> sort;       // id (default), time, barcode, weight
  std::optional<std::string> order;      // asc (default) or desc
  std::optional<std::string> repeats;    // "1": only repeated barcodes (records with a repeatof)

  bool Empty() const {
    return !limit && !offset && !before && !barcode && !from && !to && !delivered && !sort && !order && !repeats;
  }
};

// Hands the records the query selects to visit, in its order and range, and
// returns how many records match its filters leaving paging aside. A text
// that cannot be read is refused with an error naming the parameter.
errors::Result<std::int64_t> VisitQuery(db::Pool& pool, const ListQuery& q,
                                        const std::function<void(const Measurement&)>& visit);

// The figures of one day: the number of parcels and the sums of their weights
// and volumes, in the units the core reports, and how many of them the ERP has
// taken.
struct DailyFigures {
  std::string Day;
  std::int64_t Count = 0;
  std::int64_t Weight = 0;
  std::int64_t Volume = 0;
  std::int64_t Delivered = 0;
  std::int64_t BillableWeight = 0;  // grams
};

// One entry per day that has measurements between from and to (either may be
// absent), in date order.
errors::Status VisitDaily(db::Pool& pool, const std::optional<std::string>& from, const std::optional<std::string>& to,
                          const std::function<void(const DailyFigures&)>& visit);

// A day of a query: YYYY-MM-DD, a date the calendar has. None for any other text.
std::optional<std::chrono::year_month_day> ParseQueryDate(std::string_view text);

// The parcels measured in one hour of a day: the hour 0 to 23.
struct HourlyFigures {
  std::int64_t Hour = 0;
  std::int64_t Count = 0;
};

// One entry per hour of day (YYYY-MM-DD, a real date) that has measurements,
// in hour order; another text is refused (Kind::Invalid) naming the parameter.
errors::Status VisitHourly(db::Pool& pool, std::string_view day,
                           const std::function<void(const HourlyFigures&)>& visit);

// The stored records the ERP has not accepted: no outcome yet, or "ERR".
std::int64_t NotDelivered(db::Pool& pool);

}  // namespace apiserver::measurement

template <>
struct apiserver::record::Traits<apiserver::measurement::DailyFigures> {
  using D = apiserver::measurement::DailyFigures;
  static constexpr std::string_view name = "DailyFigures";
  static constexpr auto fields = std::to_array<Field<D>>({
      {.name = "Day", .json = "day", .form = Json::Always, .member = &D::Day},
      {.name = "Count", .json = "count", .form = Json::Always, .member = &D::Count},
      {.name = "Weight", .json = "weight", .form = Json::Always, .member = &D::Weight},
      {.name = "Volume", .json = "volume", .form = Json::Always, .member = &D::Volume},
      {.name = "Delivered", .json = "delivered", .form = Json::Always, .member = &D::Delivered},
      {.name = "BillableWeight", .json = "billableweight", .form = Json::Always, .member = &D::BillableWeight},
  });
};

template <>
struct apiserver::record::Traits<apiserver::measurement::HourlyFigures> {
  using H = apiserver::measurement::HourlyFigures;
  static constexpr std::string_view name = "HourlyFigures";
  static constexpr auto fields = std::to_array<Field<H>>({
      {.name = "Hour", .json = "hour", .form = Json::Always, .member = &H::Hour},
      {.name = "Count", .json = "count", .form = Json::Always, .member = &H::Count},
  });
};
