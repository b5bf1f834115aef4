#pragma once
// The outbox: what each output still owes each stored parcel. One row per
// record and sink ("webhook", "mqtt") holds its state ("pending" until the
// first try, "failed" after a try that did not go through, "done"), its tries
// and the time of its next try. The rows are written by the database itself
// in the transaction that stores the record (a trigger, for every sink enabled
// at that moment), so no parcel can be stored without them, whichever path
// stores it, and a restart finds every debt where it was. A record that leaves
// the history takes its rows along.
//
// The ERP keeps its own state in the record's delivery column; its row here
// ("erp") only mirrors whether a post was tried, so that a record that failed
// can be told from one never posted.
//
// Thread-safety: every function may run on any thread.

#include "base/errors/errors.h"

#include <SQLiteCpp/Database.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace apiserver::db {
class Pool;
}  // namespace apiserver::db

namespace apiserver::outputs {

inline constexpr std::string_view kErp = "erp";
inline constexpr std::string_view kWebhook = "webhook";
inline constexpr std::string_view kMqtt = "mqtt";

// Makes the table, its index and its triggers where they are missing.
void PrepareOutbox(SQLite::Database& d);

struct Debt {
  std::uint64_t record = 0;
  std::int64_t tries = 0;
  std::int64_t asked = 0;  // how often a client owed it again
};
// The oldest record sink still owes; none when it owes nothing.
errors::Result<std::optional<Debt>> NextDebt(db::Pool& pool, std::string_view sink);

// The outcome of a try: paid, or failed with the time (seconds since the
// epoch) of the next try.
// A debt owed again since it was read stays owed.
errors::Status Paid(db::Pool& pool, std::string_view sink, const Debt& debt);
errors::Status Unpaid(db::Pool& pool, std::string_view sink, std::uint64_t record, std::int64_t nextTry);

// Owed again: a resend asked for by a client. Whether the record exists.
errors::Result<bool> OweAgain(db::Pool& pool, std::string_view sink, std::uint64_t record);

struct Owed {
  std::int64_t failed = 0;  // tried at least once
  std::int64_t unsent = 0;  // never tried
};
errors::Result<Owed> CountOwed(db::Pool& pool, std::string_view sink);

// The ERP's mirror: a post of record was made, and whether the ERP took it.
errors::Status NoteErpPost(db::Pool& pool, std::uint64_t record, bool accepted);
// The records the ERP has not taken ("ERR"), split by whether a post of them failed.
errors::Result<Owed> CountErpOwed(db::Pool& pool);

// The id of the newest record; 0 for an empty history. Asked often (MQTT's
// status), so an empty history is no failure to report.
errors::Result<std::uint64_t> NewestRecord(db::Pool& pool);

}  // namespace apiserver::outputs
