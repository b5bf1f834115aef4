/*
 * Runs the records' SQL on pooled SQLite connections. BuildStatements composes the fixed SQL of a
 * record type, while UpdateColumns composes its text on each call from the columns that hold a
 * value. Both kinds run through prepare, which takes the connection's cached statement and binds
 * the slots in order; QueryRows then steps through the rows, and Execute steps once. Each resets
 * the statement after stepping, and reports a failure before returning it as a Store error.
 * Transaction keeps one lease for its whole life and needs Begin before the work and Commit after
 * it.
 */
#include "store/db/store.h"

#include <sqlite3.h>

#include <chrono>

namespace apiserver::db {

namespace {

// The name is not escaped, so it must not contain a backquote.
std::string quoted(std::string_view name) { return "`" + std::string(name) + "`"; }

// SQLite's result code of the binding.
int bind(sqlite3_stmt* st, int index, const Slot& c) {
  switch (c.kind) {
    case record::Kind::String: {
      const auto& text = *static_cast<const std::string*>(c.target);
      // Not copied: the text outlives the statement's run.
      return sqlite3_bind_text64(st, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
    }
    case record::Kind::Bool:
      return sqlite3_bind_int(st, index, *static_cast<const bool*>(c.target) ? 1 : 0);
    case record::Kind::Int64:
      return sqlite3_bind_int64(st, index, *static_cast<const std::int64_t*>(c.target));
    case record::Kind::Uint64:
      // SQLite integers are signed 64-bit, so a value above 2^63-1 is stored as negative: 2^64-1
      // becomes -1, and the cast in read turns it back.
      return sqlite3_bind_int64(st, index, static_cast<sqlite3_int64>(*static_cast<const std::uint64_t*>(c.target)));
    case record::Kind::Uint32:
      // Bound as 64 bits because the upper half of the uint32 range does not fit the int of
      // sqlite3_bind_int.
      return sqlite3_bind_int64(st, index, *static_cast<const std::uint32_t*>(c.target));
    case record::Kind::Double:
      return sqlite3_bind_double(st, index, *static_cast<const double*>(c.target));
  }
  return SQLITE_MISUSE;
}

// Result columns count from 0, while the parameters in bind count from 1.
void read(const Row& row, int index, const Slot& c) {
  switch (c.kind) {
    case record::Kind::String:
      // Assigned in place, so a scratch record reused row after row keeps its buffers.
      static_cast<std::string*>(c.target)->assign(row.Text(index));
      break;
    case record::Kind::Bool:
      *static_cast<bool*>(c.target) = row.Int64(index) != 0;
      break;
    case record::Kind::Int64:
      *static_cast<std::int64_t*>(c.target) = row.Int64(index);
      break;
    case record::Kind::Uint64:
      *static_cast<std::uint64_t*>(c.target) = static_cast<std::uint64_t>(row.Int64(index));
      break;
    case record::Kind::Uint32:
      *static_cast<std::uint32_t*>(c.target) = static_cast<std::uint32_t>(row.Int64(index));
      break;
    case record::Kind::Double:
      *static_cast<double*>(c.target) = row.Double(index);
      break;
  }
}

// The statement for sql with binds bound, or SQLite's text for why not.
errors::Result<sqlite3_stmt*> prepare(db::Connection& c, const std::string& sql, std::span<const Slot> binds) {
  // The connection's cache owns this statement, so callers reset it and never finalize it.
  auto st = c.Prepare(sql);
  if (!st) return st;
  for (std::size_t i = 0; i < binds.size(); ++i)
    if (bind(*st, static_cast<int>(i + 1), binds[i]) != SQLITE_OK) return errors::Fail(c.LastError());
  return st;
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// The first column must be the id. For id, a, b the insert with an id lists all three with ?,?,?
// and the one without lists a, b with ?,?.
Statements BuildStatements(std::string_view table, std::span<const std::string_view> columns) {
  Statements s;
  s.table = quoted(table);
  std::string all, allButId, marks, marksButId, updates;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    std::string q = quoted(columns[i]);
    if (i != 0) {
      all += ',';
      marks += ',';
    }
    all += q;
    marks += '?';
    // The id stays out of the remaining lists: the database assigns it in insertWithoutId, and it
    // is the conflict key in upsert.
    if (i == 0) continue;
    if (!allButId.empty()) {
      allButId += ',';
      marksButId += ',';
      updates += ',';
    }
    allButId += q;
    marksButId += '?';
    updates.append(q).append("=excluded.").append(q);
  }
  std::string select = "SELECT " + all + " FROM " + s.table;
  s.select = select;
  s.selectAll = select + " ORDER BY `id`";
  s.selectFirst = select + " ORDER BY `id` LIMIT 1";
  s.selectLast = select + " ORDER BY `id` DESC LIMIT 1";
  s.selectById = select + " WHERE `id` = ? LIMIT 1";
  s.selectAfter = select + " WHERE `id` > ? ORDER BY `id` LIMIT ?";
  s.count = "SELECT count(*) FROM " + s.table;
  // The larger of the last id given and the largest id present, plus one: a sequence at 7 with a
  // largest id of 5 gives 8. Each coalesce turns a missing value into 0, since max with a NULL
  // argument is NULL; an empty, unused table gives 1.
  s.nextId =
      "SELECT max(coalesce((SELECT `seq` FROM `sqlite_sequence` WHERE `name` = ?), 0), "
      "coalesce((SELECT max(`id`) FROM " +
      s.table + "), 0)) + 1";
  s.insertWithId = "INSERT INTO " + s.table + " (" + all + ") VALUES (" + marks + ")";
  s.insertWithoutId = "INSERT INTO " + s.table + " (" + allButId + ") VALUES (" + marksButId + ")";
  // excluded names the row the insert proposed, so an existing row is updated in place rather than
  // deleted and inserted again.
  s.upsert = s.insertWithId + " ON CONFLICT(`id`) DO UPDATE SET " + updates;
  s.deleteById = "DELETE FROM " + s.table + " WHERE `id` = ?";
  return s;
}

Status QueryRows(db::Connection& c, const std::string& sql, std::span<const Slot> binds, const RowVisit& visit) {
  auto start = std::chrono::steady_clock::now();
  auto failed = [&](std::string text) {
    db::ReportStatement(sql, text, millisecondsSince(start));
    return errors::Fail(std::move(text), errors::Kind::Store);
  };
  auto st = prepare(c, sql, binds);
  if (!st) return failed(st.error().text);
  const Row row(*st);
  int rc = SQLITE_ROW;
  try {
    while ((rc = sqlite3_step(*st)) == SQLITE_ROW) visit(row);
  } catch (const std::exception& e) {  // the visit ran out of memory
    // The statement is cached, so without this reset it would stay in the middle of its read and
    // keep that read open.
    sqlite3_reset(*st);
    return failed(e.what());
  }
  // The reset ends the read at once, even after a failed step.
  std::string error = rc == SQLITE_DONE ? "" : c.LastError();
  // The error text is copied before this call, as a later call on the connection can replace it.
  sqlite3_reset(*st);
  if (rc != SQLITE_DONE) return failed(error);
  return {};
}

Status Query(db::Connection& c, const std::string& sql, std::span<const Slot> binds, const RowSink& nextRow,
             std::size_t* rows) {
  // nextRow is called only once a row has been found, and the length of its span decides how many
  // columns are read. The count reaches rows only on success.
  std::size_t n = 0;
  auto st = QueryRows(c, sql, binds, [&](const Row& row) {
    auto cols = nextRow();
    for (std::size_t i = 0; i < cols.size(); ++i) read(row, static_cast<int>(i), cols[i]);
    ++n;
  });
  if (!st) return st;
  if (rows != nullptr) *rows = n;
  return {};
}

Result<std::int64_t> Execute(db::Connection& c, const std::string& sql, std::span<const Slot> binds,
                             std::int64_t* lastInsertId) {
  auto start = std::chrono::steady_clock::now();
  auto failed = [&](std::string text) {
    db::ReportStatement(sql, text, millisecondsSince(start));
    return std::unexpected(errors::Error{std::move(text), errors::Kind::Store});
  };
  auto st = prepare(c, sql, binds);
  if (!st) return failed(st.error().text);
  sqlite3* handle = c.database.getHandle();
  int rc = sqlite3_step(*st);
  // A single step must finish the statement, so one that yields a row counts as failed here.
  std::string error = rc == SQLITE_DONE ? "" : c.LastError();
  // Both values belong to the connection and are read before another statement can change them.
  // BEGIN, COMMIT and ROLLBACK leave the count of an earlier write, so it means nothing for them.
  std::int64_t changed = sqlite3_changes64(handle);
  if (lastInsertId != nullptr) *lastInsertId = sqlite3_last_insert_rowid(handle);
  sqlite3_reset(*st);
  if (rc != SQLITE_DONE) return failed(error);
  return changed;
}

// With id 4, a filled and b empty, this runs UPDATE ... SET `a`=? WHERE `id` = ? with a and 4
// bound. Empty columns keep their stored values. The span must hold at least the id.
Result<std::int64_t> UpdateColumns(db::Connection& c, std::string_view table, std::span<const Slot> columns) {
  std::vector<Slot> binds;
  std::string sets;
  for (const Slot& column : columns.subspan(1)) {
    if (record::IsEmptyValue(column.kind, column.target)) continue;
    if (!sets.empty()) sets += ',';
    sets += quoted(column.name) + "=?";
    binds.push_back(column);
  }
  if (binds.empty()) return 0;
  std::string sql = "UPDATE " + quoted(table) + " SET " + sets + " WHERE `id` = ?";
  if (record::IsEmptyValue(columns.front().kind, columns.front().target)) {
    db::ReportStatement(sql, errors::kWhereConditionsRequired.text, 0);
    return std::unexpected(errors::kWhereConditionsRequired.Err(errors::Kind::Store));
  }
  // The id goes last to match the final placeholder, after those of SET.
  binds.push_back(columns.front());
  return Execute(c, sql, binds);
}

Transaction::Transaction(db::Pool& pool) : lease_(pool.Acquire()) {}

// The body runs before the lease is destroyed, so the rollback is done before the connection is
// given up.
Transaction::~Transaction() {
  // SQLite ends a transaction by itself after some failures (a full disk, an
  // I/O error); a rollback then has nothing to undo.
  if (!open_ || sqlite3_get_autocommit(lease_->database.getHandle()) != 0) return;
  (void)Execute(*lease_, "ROLLBACK", {});
}

Status Transaction::Begin(std::optional<std::chrono::milliseconds> lockWait) {
  sqlite3* handle = lease_->database.getHandle();
  if (lockWait) sqlite3_busy_timeout(handle, static_cast<int>(lockWait->count()));
  auto begun = Execute(*lease_, "BEGIN IMMEDIATE", {});
  // Once begun, the write lock is held: the rest of the transaction waits only
  // for readers, as long as any statement would.
  if (lockWait) sqlite3_busy_timeout(handle, db::kBusyTimeoutMs);
  // The usual wait is already restored here, so a failed BEGIN does not leave the shorter one on a
  // pooled connection.
  if (!begun) return std::unexpected(begun.error());
  open_ = true;
  return {};
}

Status Transaction::Commit() {
  // After a failed commit open_ stays true, which leaves the rollback to the destructor.
  if (auto done = Execute(*lease_, "COMMIT", {}); !done) return std::unexpected(done.error());
  open_ = false;
  return {};
}

}  // namespace apiserver::db
