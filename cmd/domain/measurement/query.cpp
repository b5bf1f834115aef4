/*
 * Turns the texts of a history request into SQL over the stored measurements and hands the rows to
 * a visitor. Conditions gathers WHERE fragments and the values for their question marks, while
 * small helpers check each text and answer a bad one with an error naming the parameter. Request
 * text either travels as a bound value or picks one of the fixed fragments, and is not pasted into
 * the SQL. The daily and hourly figures are grouped by the database and collected here before the
 * visitor sees them.
 */
#include "domain/measurement/query.h"

#include "store/db/store.h"

#include <array>
#include <charconv>
#include <chrono>
#include <deque>
#include <span>
#include <string_view>
#include <vector>

namespace apiserver::measurement {

namespace {

// Counted in bytes and inclusive: a text of 256 bytes passes, one of 257 is refused.
constexpr std::size_t kMaxTextLength = 256;

// A condition in the making: fixed SQL fragments joined by AND, and the values
// they bind, kept at stable addresses until the statement has run.
struct Conditions {
  std::string sql;
  // A deque leaves its elements in place when push_back adds more, so the pointers in binds stay
  // valid; a vector could move them. For the same reason a Conditions must not be copied and its
  // source dropped, as the copied binds would still point into the source.
  std::deque<std::string> texts;
  std::deque<std::int64_t> numbers;
  std::vector<db::Slot> binds;

  // Values are matched to question marks by position, so the Bind calls must follow in the order
  // the marks appear in the joined SQL.
  void Add(std::string_view fragment) {
    if (!sql.empty()) sql += " AND ";
    sql += fragment;
  }
  void BindText(std::string value) {
    texts.push_back(std::move(value));
    binds.push_back({.name = "", .kind = record::Kind::String, .target = &texts.back()});
  }
  void BindNumber(std::int64_t value) {
    numbers.push_back(value);
    binds.push_back({.name = "", .kind = record::Kind::Int64, .target = &numbers.back()});
  }
};

errors::Error refused(std::string_view name, std::string_view what) {
  return {.text = std::string(name) + " " + std::string(what), .kind = errors::Kind::Invalid};
}

errors::Result<std::int64_t> count(std::string_view name, const std::string& text) {
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // from_chars stops at the first character it cannot use, hence the check on end: "12" gives 12,
  // while "12x", " 12", "+12", "-1" and a number too large for 64 bits are refused.
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || n < 0)
    return std::unexpected(refused(name, "must be a whole number of 0 or more"));
  return n;
}

errors::Result<std::string> text(std::string_view name, const std::string& value) {
  if (value.size() > kMaxTextLength) return std::unexpected(refused(name, "is too long"));
  return value;
}

// A pattern for LIKE matching part anywhere, its own wildcards taken literally.
std::string likeContaining(std::string_view part) {
  std::string out = "%";
  for (char c : part) {
    // The backslash is escaped too, as it is the ESCAPE character of the LIKE condition. A search
    // for 50%_a becomes %50\%\_a%.
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out + '%';
}

// The time range, shared by the list and the daily figures.
errors::Status addTimeRange(Conditions& c, const std::optional<std::string>& from,
                            const std::optional<std::string>& to) {
  if (from && !from->empty()) {
    auto t = text("from", *from);
    if (!t) return std::unexpected(t.error());
    c.Add("`mesure_time` >= ?");
    c.BindText(*t);
  }
  if (to && !to->empty()) {
    auto t = text("to", *to);
    if (!t) return std::unexpected(t.error());
    // The time's beginning as long as the bound, so a date takes in its whole day.
    c.Add("substr(`mesure_time`, 1, ?) <= ?");
    // The length goes first because its mark stands first in the fragment. With to = 2026-12-16 it
    // is 10, so 2026-12-16 14:30 is cut to 2026-12-16 and passes the comparison.
    c.BindNumber(static_cast<std::int64_t>(t->size()));
    c.BindText(*t);
  }
  return {};
}

// Turns a comma list into one condition: "ERR,none" selects records marked ERR or without an
// outcome. An unknown or empty word refuses the whole list, so "OK," fails on the empty word after
// the comma.
errors::Status addDelivered(Conditions& c, std::string_view list) {
  std::string any;
  while (true) {
    auto comma = list.find(',');
    std::string_view word = list.substr(0, comma);
    std::string_view fragment;
    if (word == "OK")
      fragment = "`integration_complited` = 'OK'";
    else if (word == "ERR")
      fragment = "`integration_complited` = 'ERR'";
    else if (word == "none")
      fragment = "coalesce(`integration_complited`, '') = ''";
    else
      return std::unexpected(refused("delivered", "must be OK, ERR or none"));
    if (!any.empty()) any += " OR ";
    any += fragment;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  // AND binds tighter than OR in SQL, so without the parentheses the other filters would apply to
  // one end of the list only.
  c.Add("(" + any + ")");
  return {};
}

// Maps the sort and order texts to fixed SQL words, since column names and directions cannot be
// bound as values. Absent or empty texts give ascending id.
errors::Result<std::string> orderBy(const ListQuery& q) {
  std::string_view column = "`id`";
  if (q.sort && !q.sort->empty() && *q.sort != "id") {
    if (*q.sort == "time")
      column = "`mesure_time`";
    else if (*q.sort == "barcode")
      column = "`barcode`";
    else if (*q.sort == "weight")
      column = "`weight`";
    else
      return std::unexpected(refused("sort", "must be id, time, barcode or weight"));
  }
  std::string_view direction = "ASC";
  if (q.order && !q.order->empty() && *q.order != "asc") {
    if (*q.order != "desc") return std::unexpected(refused("order", "must be asc or desc"));
    direction = "DESC";
  }
  std::string out = "ORDER BY " + std::string(column) + " " + std::string(direction);
  // Equal values keep one order from page to page.
  if (column != "`id`") out += ", `id` " + std::string(direction);
  return out;
}

}  // namespace

// Every text is checked before visit is first called, so a refused query hands out no record. The
// filters feed both statements, the count and the listing; limit, offset and before shape the
// listing alone. With 50 matching records and a limit of 20, visit gets at most 20 and the result
// is 50.
errors::Result<std::int64_t> VisitQuery(db::Pool& pool, const ListQuery& q,
                                        const std::function<void(const Measurement&)>& visit) {
  Conditions c;
  if (q.barcode && !q.barcode->empty()) {
    auto t = text("barcode", *q.barcode);
    if (!t) return std::unexpected(t.error());
    // No index serves a match in the middle; the history is bounded, and the
    // scan reads one column per row before any record is built.
    c.Add("`barcode` LIKE ? ESCAPE '\\'");
    c.BindText(likeContaining(*t));
  }
  if (auto range = addTimeRange(c, q.from, q.to); !range) return std::unexpected(range.error());
  if (q.delivered && !q.delivered->empty()) {
    if (auto d = addDelivered(c, *q.delivered); !d) return std::unexpected(d.error());
  }
  // Any other text leaves the filter off and is not refused. A NULL in repeat_of fails the
  // comparison, so such a record is left out.
  if (q.repeats && (*q.repeats == "1" || *q.repeats == "true")) c.Add("`repeat_of` > 0");
  auto order = orderBy(q);
  if (!order) return std::unexpected(order.error());

  // SQLite takes a negative LIMIT as no limit, so one statement serves both cases. A limit of 0
  // lists nothing, yet the total is still returned.
  std::int64_t limit = -1;
  std::int64_t offset = 0;
  if (q.limit && !q.limit->empty()) {
    auto n = count("limit", *q.limit);
    if (!n) return std::unexpected(n.error());
    limit = *n;
  }
  if (q.offset && !q.offset->empty()) {
    auto n = count("offset", *q.offset);
    if (!n) return std::unexpected(n.error());
    offset = *n;
  }

  // The total leaves the paging cursor aside: it is what all pages hold.
  auto total = db::CountWhere<Measurement>(pool, c.sql, c.binds);
  if (!total) return std::unexpected(total.error());

  if (q.before && !q.before->empty()) {
    auto n = count("before", *q.before);
    if (!n) return std::unexpected(n.error());
    c.Add("`id` < ?");
    c.BindNumber(*n);
  }
  std::string tail = *order + " LIMIT ? OFFSET ?";
  // These two marks end the statement, so their values are bound last, after those of all
  // conditions.
  c.BindNumber(limit);
  c.BindNumber(offset);
  auto listed = db::ForEachWhere<Measurement>(pool, c.sql, tail, c.binds, visit);
  if (!listed) return std::unexpected(listed.error());
  return *total;
}

errors::Status VisitDaily(db::Pool& pool, const std::optional<std::string>& from, const std::optional<std::string>& to,
                          const std::function<void(const DailyFigures&)>& visit) {
  Conditions c;
  if (auto range = addTimeRange(c, from, to); !range) return range;
  // CASE without ELSE gives NULL, which count skips: three records marked OK, ERR and NULL make a
  // count of 3 with 1 delivered. total gives 0.0 where sum would give NULL, so a day without
  // billable weights still reads as a number. The column order must match cols below.
  std::string sql =
      "SELECT substr(`mesure_time`, 1, 10), count(*), total(`weight`), total(`long` * `height` * `widht`), "
      "count(CASE WHEN `integration_complited` = 'OK' THEN 1 END), total(`billable_weight`) FROM `mesures`";
  if (!c.sql.empty()) sql += " WHERE " + c.sql;
  sql += " GROUP BY 1 ORDER BY 1";
  DailyFigures row;
  // SQLite's total yields floating point, so these sums are read as doubles and cut to whole
  // numbers in keep.
  double weight = 0;
  double volume = 0;
  double billable = 0;
  std::array<db::Slot, 6> cols{{
      {.name = "day", .kind = record::Kind::String, .target = &row.Day},
      {.name = "count", .kind = record::Kind::Int64, .target = &row.Count},
      {.name = "weight", .kind = record::Kind::Double, .target = &weight},
      {.name = "volume", .kind = record::Kind::Double, .target = &volume},
      {.name = "delivered", .kind = record::Kind::Int64, .target = &row.Delivered},
      {.name = "billableweight", .kind = record::Kind::Double, .target = &billable},
  }};
  std::vector<DailyFigures> days;
  auto keep = [&] {
    row.Weight = static_cast<std::int64_t>(weight);
    row.Volume = static_cast<std::int64_t>(volume);
    row.BillableWeight = static_cast<std::int64_t>(billable);
    days.push_back(row);
  };
  std::size_t n = 0;
  auto next = [&]() -> std::span<const db::Slot> {
    // Rows asks for the targets before it fills them, so each call first saves the row read
    // before. With two days, the first call saves nothing, the second saves day one, and the check
    // after Rows saves day two.
    if (n++ != 0) keep();
    return cols;
  };
  auto st = db::Rows(pool, sql, c.binds, next);
  if (!st) return st;
  if (n != 0) keep();
  // Handed out only after the whole read has succeeded, so a failed query calls visit not at all.
  for (const auto& d : days) visit(d);
  return {};
}

std::optional<std::chrono::year_month_day> ParseQueryDate(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  // Reads a run of digits and gives none at any other character, so signs and spaces are refused.
  auto number = [&](std::size_t at, std::size_t length) {
    unsigned n = 0;
    for (char c : text.substr(at, length)) {
      if (c < '0' || c > '9') return std::optional<unsigned>();
      n = n * 10 + static_cast<unsigned>(c - '0');
    }
    return std::optional<unsigned>(n);
  };
  auto y = number(0, 4);
  auto m = number(5, 2);
  auto d = number(8, 2);
  if (!y || !m || !d) return std::nullopt;
  std::chrono::year_month_day date{std::chrono::year(static_cast<int>(*y)), std::chrono::month(*m),
                                   std::chrono::day(*d)};
  // Catches well-formed texts that the calendar lacks, such as 2026-02-30 or month 13.
  if (!date.ok()) return std::nullopt;
  return date;
}

errors::Status VisitHourly(db::Pool& pool, std::string_view day,
                           const std::function<void(const HourlyFigures&)>& visit) {
  if (!ParseQueryDate(day)) return std::unexpected(errors::kDayNotADate.Err(errors::Kind::Invalid));
  Conditions c;
  // The day's times share its text as their beginning, so the range keeps to it.
  c.Add("`mesure_time` >= ? AND substr(`mesure_time`, 1, 10) = ?");
  c.BindText(std::string(day));
  c.BindText(std::string(day));
  // Characters 12 and 13 hold the hour in the year-first layout: 2026-12-16 09:15:00 gives 09,
  // cast to 9. Hours without records have no row.
  const std::string sql = "SELECT CAST(substr(`mesure_time`, 12, 2) AS INTEGER), count(*) FROM `mesures` WHERE " +
                          c.sql + " GROUP BY 1 ORDER BY 1";
  HourlyFigures row;
  std::array<db::Slot, 2> cols{{
      {.name = "hour", .kind = record::Kind::Int64, .target = &row.Hour},
      {.name = "count", .kind = record::Kind::Int64, .target = &row.Count},
  }};
  std::vector<HourlyFigures> hours;
  std::size_t n = 0;
  auto next = [&]() -> std::span<const db::Slot> {
    if (n++ != 0) hours.push_back(row);
    return cols;
  };
  auto st = db::Rows(pool, sql, c.binds, next);
  if (!st) return st;
  if (n != 0) hours.push_back(row);
  for (const auto& h : hours) visit(h);
  return {};
}

// coalesce is needed because NULL <> 'OK' is not true in SQL, which would drop the records without
// an outcome. A failed count also returns 0, so 0 does not prove that everything was delivered.
std::int64_t NotDelivered(db::Pool& pool) {
  auto n = db::CountWhere<Measurement>(pool, "coalesce(`integration_complited`, '') <> 'OK'", {});
  return n ? *n : 0;
}

}  // namespace apiserver::measurement
