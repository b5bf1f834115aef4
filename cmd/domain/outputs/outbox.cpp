/*
 * Keeps the outbox table, where a row for a record and a sink tells how its delivery stands.
 * Triggers add webhook and MQTT rows as measurements are stored and drop a measurement's rows when
 * it is deleted. A sender takes a row with NextDebt and settles it with Paid or Unpaid, while
 * OweAgain reopens it; the asked counter keeps these from undoing each other. ERP rows are written
 * only after a post, so they are counted from the measurements instead. PrepareOutbox has to run
 * first, since the other functions rely on its table.
 */
#include "domain/outputs/outbox.h"

#include "base/logging/log.h"
#include "store/db/store.h"

#include <array>
#include <string>

namespace apiserver::outputs {

namespace {

using record::Kind;

// These slots point at the caller's variable, which must outlive the statement. That is why the
// functions below copy their views and constants into locals before binding.
db::Slot text(std::string& s) { return db::Slot{.name = "text", .kind = Kind::String, .target = &s}; }
db::Slot id(std::uint64_t& n) { return db::Slot{.name = "id", .kind = Kind::Uint64, .target = &n}; }
db::Slot number(std::int64_t& n) { return db::Slot{.name = "number", .kind = Kind::Int64, .target = &n}; }

// Drops the count of changed rows, so an update that matches no row still succeeds.
errors::Status execute(db::Pool& pool, const std::string& sql, std::span<const db::Slot> binds) {
  auto lease = pool.Acquire();
  auto done = db::Execute(*lease, sql, binds);
  if (!done) return std::unexpected(done.error());
  return {};
}

// failed and unsent of one counting statement.
errors::Result<Owed> countOwed(db::Pool& pool, const std::string& sql, std::span<const db::Slot> binds) {
  // Both counting statements must select failed first and unsent second, as the columns are read
  // by position.
  Owed owed;
  auto lease = pool.Acquire();
  auto st = db::QueryRows(*lease, sql, binds, [&](const db::Row& row) {
    owed.failed = row.Int64(0);
    owed.unsent = row.Int64(1);
  });
  if (!st) return std::unexpected(st.error());
  return owed;
}

}  // namespace

// Needs the `mesures` table to exist, or its triggers and index cannot be created. IF NOT EXISTS
// lets this run at every start, but it also means that a changed trigger text does not replace one
// already in the database.
void PrepareOutbox(SQLite::Database& d) {
  // Each statement on its own: one that fails leaves the others' work.
  const std::array<const char*, 5> statements{
      "CREATE TABLE IF NOT EXISTS `outbox` (`record` integer NOT NULL, `sink` text NOT NULL, "
      "`state` text NOT NULL DEFAULT 'pending', `tries` integer NOT NULL DEFAULT 0, "
      "`next_try` integer NOT NULL DEFAULT 0, `asked` integer NOT NULL DEFAULT 0, PRIMARY KEY (`record`, `sink`)) "
      "WITHOUT ROWID",
      "CREATE INDEX IF NOT EXISTS `outbox_by_sink` ON `outbox` (`sink`, `state`, `record`)",
      // The records the station delivers (those it stores with "ERR") are owed
      // to every output enabled when they are stored.
      "CREATE TRIGGER IF NOT EXISTS `outbox_owe` AFTER INSERT ON `mesures` "
      "WHEN NEW.`integration_complited` = 'ERR' BEGIN "
      "INSERT OR IGNORE INTO `outbox` (`record`, `sink`) "
      "SELECT NEW.`id`, 'webhook' FROM `outputs` WHERE `id` = 1 AND `webhook_enabled`; "
      "INSERT OR IGNORE INTO `outbox` (`record`, `sink`) "
      "SELECT NEW.`id`, 'mqtt' FROM `outputs` WHERE `id` = 1 AND `mqtt_enabled`; END",
      "CREATE TRIGGER IF NOT EXISTS `outbox_forget` AFTER DELETE ON `mesures` BEGIN "
      "DELETE FROM `outbox` WHERE `record` = OLD.`id`; END",
      // The repeat of a barcode is looked for at every store.
      "CREATE INDEX IF NOT EXISTS `mesures_by_barcode` ON `mesures` (`barcode`)",
  };
  for (const char* sql : statements) {
    try {
      d.exec(sql);
    } catch (const std::exception& e) {
      logging::Println("Migration of outbox :", e.what());
    }
  }
}

// An empty optional means that nothing is owed. Failed rows are picked as well as pending ones,
// lowest record first, so a record that keeps failing stays at the head of its sink. `next_try`
// plays no part in the choice.
errors::Result<std::optional<Debt>> NextDebt(db::Pool& pool, std::string_view sink) {
  static const std::string sql =
      "SELECT `record`, `tries`, `asked` FROM `outbox` WHERE `sink` = ? AND `state` != 'done' ORDER BY `record` LIMIT "
      "1";
  std::string s(sink);
  std::array binds{text(s)};
  std::optional<Debt> debt;
  auto lease = pool.Acquire();
  auto st = db::QueryRows(*lease, sql, binds, [&](const db::Row& row) {
    debt = Debt{.record = static_cast<std::uint64_t>(row.Int64(0)), .tries = row.Int64(1), .asked = row.Int64(2)};
  });
  if (!st) return std::unexpected(st.error());
  return debt;
}

// Compares the counter read by NextDebt with the present one. If debt.asked is 0 and OweAgain
// raised the row to 1 during the delivery, the row returns to pending; if it is still 0, the row
// becomes done. Both ways count as a try.
errors::Status Paid(db::Pool& pool, std::string_view sink, const Debt& debt) {
  // Owed again while it went: it stays owed.
  static const std::string sql =
      "UPDATE `outbox` SET `state` = CASE WHEN `asked` = ? THEN 'done' ELSE 'pending' END, `tries` = `tries` + 1 "
      "WHERE `sink` = ? AND `record` = ?";
  std::string s(sink);
  std::int64_t asked = debt.asked;
  std::uint64_t record = debt.record;
  // The order must follow the question marks in the statement, as it does in each function here.
  std::array binds{number(asked), text(s), id(record)};
  return execute(pool, sql, binds);
}

// Leaves `asked` alone, and the failed row remains a candidate for NextDebt.
errors::Status Unpaid(db::Pool& pool, std::string_view sink, std::uint64_t record, std::int64_t nextTry) {
  static const std::string sql =
      "UPDATE `outbox` SET `state` = 'failed', `tries` = `tries` + 1, `next_try` = ? WHERE `sink` = ? AND `record` = ?";
  std::string s(sink);
  std::array binds{number(nextTry), text(s), id(record)};
  return execute(pool, sql, binds);
}

// Selecting from `mesures` means that an unknown record inserts nothing, changes 0 rows and
// returns false. An existing row, even a done one, turns pending and keeps its number of tries,
// while the raised `asked` tells a running delivery that its result no longer settles the row.
errors::Result<bool> OweAgain(db::Pool& pool, std::string_view sink, std::uint64_t record) {
  static const std::string sql =
      "INSERT INTO `outbox` (`record`, `sink`) SELECT `id`, ? FROM `mesures` WHERE `id` = ? "
      "ON CONFLICT (`record`, `sink`) DO UPDATE SET `state` = 'pending', `next_try` = 0, `asked` = `asked` + 1";
  std::string s(sink);
  std::array binds{text(s), id(record)};
  auto lease = pool.Acquire();
  auto changed = db::Execute(*lease, sql, binds);
  if (!changed) return std::unexpected(changed.error());
  return *changed > 0;
}

// A comparison is 1 or 0 in SQLite, so SUM counts the matches. Over no rows SUM is NULL, which
// COALESCE turns into 0.
errors::Result<Owed> CountOwed(db::Pool& pool, std::string_view sink) {
  static const std::string sql =
      "SELECT COALESCE(SUM(`state` = 'failed'), 0), COALESCE(SUM(`state` = 'pending'), 0) FROM `outbox` "
      "WHERE `sink` = ? AND `state` != 'done'";
  std::string s(sink);
  std::array binds{text(s)};
  return countOwed(pool, sql, binds);
}

// The first post creates the row with one try; later ones overwrite the state with the newest
// outcome and add a try, so a failure followed by an accepted post ends as done with 2.
errors::Status NoteErpPost(db::Pool& pool, std::uint64_t record, bool accepted) {
  static const std::string sql =
      "INSERT INTO `outbox` (`record`, `sink`, `state`, `tries`) VALUES (?, 'erp', ?, 1) "
      "ON CONFLICT (`record`, `sink`) DO UPDATE SET `state` = excluded.`state`, `tries` = `tries` + 1";
  std::string state = accepted ? "done" : "failed";
  std::array binds{id(record), text(state)};
  return execute(pool, sql, binds);
}

// The left join keeps records that have no ERP row, whose state is then NULL. Of three 'ERR'
// records, one failed, one done and one without a row, failed is 1 and unsent is 2: the
// measurement's own flag decides what is owed, not a done row.
errors::Result<Owed> CountErpOwed(db::Pool& pool) {
  static const std::string sql =
      "SELECT COALESCE(SUM(o.`state` = 'failed'), 0), COALESCE(SUM(o.`state` IS NULL OR o.`state` != 'failed'), 0) "
      "FROM `mesures` m LEFT JOIN `outbox` o ON o.`record` = m.`id` AND o.`sink` = 'erp' "
      "WHERE m.`integration_complited` = 'ERR'";
  return countOwed(pool, sql, {});
}

// MAX is NULL on an empty table, so 0 stands for no record at all.
errors::Result<std::uint64_t> NewestRecord(db::Pool& pool) {
  static const std::string sql = "SELECT COALESCE(MAX(`id`), 0) FROM `mesures`";
  std::uint64_t newest = 0;
  auto lease = pool.Acquire();
  auto st =
      db::QueryRows(*lease, sql, {}, [&](const db::Row& row) { newest = static_cast<std::uint64_t>(row.Int64(0)); });
  if (!st) return std::unexpected(st.error());
  return newest;
}

}  // namespace apiserver::outputs
