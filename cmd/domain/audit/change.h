#pragma once
// The audit trail: every change of the station's settings that took effect,
// and every update, reset and power off, one row each in a table of its own.
// The event number is the row's id, handed out by SQLite's AUTOINCREMENT: it
// never goes back and is never given twice, not even once the oldest rows have
// been trimmed away, so a gap or a repeat shows that rows were tampered with.
//
// Thread-safety: every function may run on any thread.

#include "base/errors/errors.h"
#include "base/record/record.h"
#include "store/db/pool.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace apiserver::audit {

struct Change {
  std::uint64_t ID = 0;  // the event number
  std::string Time;      // when the change took effect, RFC 3339 in local time with its offset
  std::string Method;
  std::string Route;    // the path as the client sent it
  std::string Client;   // the client's address
  std::string Before;   // JSON of the settings before, passwords masked; empty when there were none
  std::string After;    // likewise after
  std::string Changed;  // JSON array of the keys whose values differ; a password is listed, never shown
};

// How many rows the table keeps: the newest.
inline constexpr std::int64_t kKept = 10000;

// Stores c under the next event number, written back into c.ID, and removes
// every row but the newest `kept`, both in one transaction.
errors::Status Record(db::Pool& pool, Change& c, std::int64_t kept = kKept);

// The rows newest first: at most limit (negative: no bound), and with before
// only the events below it (the next page).
errors::Status VisitNewest(db::Pool& pool, std::int64_t limit, std::optional<std::int64_t> before,
                           const std::function<void(const Change&)>& visit);

}  // namespace apiserver::audit

template <>
struct apiserver::record::Traits<apiserver::audit::Change> {
  using C = apiserver::audit::Change;
  static constexpr std::string_view name = "Change";
  static constexpr std::string_view table = "changes";
  // Before, after and the changed keys are JSON already: written as they are.
  // clang-format off
  static constexpr auto fields = std::to_array<Field<C>>({
      {.name = "ID",      .json = "event",   .column = "id",             .member = &C::ID},
      {.name = "Time",    .json = "time",    .column = "time",           .member = &C::Time},
      {.name = "Method",  .json = "method",  .column = "method",         .member = &C::Method},
      {.name = "Route",   .json = "route",   .column = "route",          .member = &C::Route},
      {.name = "Client",  .json = "client",  .column = "client",         .member = &C::Client},
      {.name = "Before",  .json = "before",  .form = Json::Raw, .column = "before_state",   .member = &C::Before},
      {.name = "After",   .json = "after",   .form = Json::Raw, .column = "after_state",    .member = &C::After},
      {.name = "Changed", .json = "changed", .form = Json::Raw, .column = "changed_fields", .member = &C::Changed},
  });
  // clang-format on
};
