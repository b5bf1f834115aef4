#pragma once
// The record store: one implementation of the operations every subject uses on
// the shared database handle, driven by the records' field tables. Every value
// is a bound parameter and every identifier is backquoted.
//
// Meanings, the same for every record:
//   FindAll        every row in ascending id order; an empty table gives an empty list
//   First / Last   the row with the smallest / largest id; an empty table is "record not found"
//   Find           the row with the given id; "record not found" when there is none
//   Count          the number of rows
//   Create         insert every stored field; id 0 lets the database assign it, written back
//   Save           id 0: Create; else write every stored field to that row, inserting when missing
//   UpdateNonEmpty write the non-empty stored fields to the row with the record's id; nothing
//                  when all are empty; id 0 with a non-empty field is "WHERE conditions required"
//   DeleteById     delete the row with the id; the number of rows deleted
//
// Every operation runs on a connection leased from the pool it is given (the
// station's, or a test's own). Thread-safety: each operation is atomic on its
// own and may run on any thread. Operations given a Transaction run on its
// connection instead, and become visible to others together at its commit.

#include "base/errors/errors.h"
#include "base/logging/log.h"
#include "base/record/json.h"
#include "base/record/record.h"
#include "store/db/pool.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace apiserver::db {

using errors::Result;
using errors::Status;
// One stored field of one record instance, named by its column.
using record::Slot;

// The SQL of one record type, built once from its table.
struct Statements {
  std::string table;
  std::string selectAll;  // ... ORDER BY id
  std::string selectFirst;
  std::string selectLast;
  std::string selectById;
  std::string selectAfter;  // ... WHERE id > ? ORDER BY id LIMIT ?
  std::string count;
  std::string insertWithId;
  std::string insertWithoutId;
  std::string upsert;
  std::string deleteById;
  std::string select;  // every column, without condition or order
  std::string nextId;  // the id an insert without one gives, for an AUTOINCREMENT table: binds the table's name
};

Statements BuildStatements(std::string_view table, std::span<const std::string_view> columns);

// The row a statement stands on, its columns read where SQLite holds them: a
// text is valid only until the statement moves on. NULL, left by a column
// added to a table that already had rows, reads as the empty value.
class Row {
 public:
  explicit Row(sqlite3_stmt* statement) : statement_(statement) {}
  std::string_view Text(int index) const {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, index));
    if (data == nullptr) return {};
    return {data, static_cast<std::size_t>(sqlite3_column_bytes(statement_, index))};
  }
  std::int64_t Int64(int index) const { return sqlite3_column_int64(statement_, index); }
  double Double(int index) const { return sqlite3_column_double(statement_, index); }

 private:
  sqlite3_stmt* statement_;
};

// Core operations on type-erased columns; the first column is the id.
using RowVisit = std::function<void(const Row&)>;
// Steps sql with binds bound, handing each row to visit as it stands.
Status QueryRows(db::Connection& c, const std::string& sql, std::span<const Slot> binds, const RowVisit& visit);
using RowSink = std::function<std::span<const Slot>()>;  // columns of the next row to fill
Status Query(db::Connection& c, const std::string& sql, std::span<const Slot> binds, const RowSink& nextRow,
             std::size_t* rows);
Result<std::int64_t> Execute(db::Connection& c, const std::string& sql, std::span<const Slot> binds,
                             std::int64_t* lastInsertId = nullptr);
Result<std::int64_t> UpdateColumns(db::Connection& c, std::string_view table, std::span<const Slot> columns);

// One write transaction on one connection of the pool, held from Begin until
// the transaction is dropped. Begin takes the database's write lock at once
// (waiting as long as any statement would), so a transaction never fails
// half-way for a lock that another writer took after it began. Dropped without
// a successful Commit, everything done in it is rolled back.
//
// Thread-safety: used by one thread at a time.
class Transaction {
 public:
  explicit Transaction(db::Pool& pool);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // lockWait: how long to wait for a database another writer holds, when
  // shorter than the connection's own busy wait.
  Status Begin(std::optional<std::chrono::milliseconds> lockWait = std::nullopt);
  Status Commit();
  db::Connection& Connection() const { return *lease_; }

 private:
  db::Pool::Lease lease_;
  bool open_ = false;
};

namespace detail {

template <record::Stored R>
constexpr std::size_t StoredCount() {
  std::size_t n = 0;
  for (const auto& f : record::Traits<R>::fields)
    if (!f.column.empty()) ++n;
  return n;
}

template <record::Stored R>
auto ColumnsOf(const R& r) {
  std::array<Slot, StoredCount<R>()> out{};
  std::size_t i = 0;
  for (const auto& f : record::Traits<R>::fields)
    if (!f.column.empty()) out[i++] = record::detail::SlotOf(r, f, f.column);
  return out;
}

template <record::Stored R>
const Statements& StatementsOf() {
  static const Statements s = [] {
    std::vector<std::string_view> names;
    for (const auto& f : record::Traits<R>::fields)
      if (!f.column.empty()) names.push_back(f.column);
    return BuildStatements(record::Traits<R>::table, names);
  }();
  return s;
}

// Runs run(connection) on the transaction's connection, or on one leased from
// the pool for the call.
template <class Run>
auto OnConnection(db::Pool& pool, Transaction* tx, Run&& run) {
  if (tx != nullptr) return run(tx->Connection());
  auto lease = pool.Acquire();
  return run(*lease);
}

template <record::Stored R>
Result<std::vector<R>> SelectRows(db::Pool& pool, const std::string& sql, std::span<const Slot> binds,
                                  Transaction* tx = nullptr) {
  std::vector<R> rows;
  std::array<Slot, StoredCount<R>()> cols{};
  auto next = [&]() -> std::span<const Slot> {
    rows.emplace_back();
    cols = ColumnsOf(rows.back());
    return cols;
  };
  std::size_t n = 0;
  auto st = OnConnection(pool, tx, [&](db::Connection& c) { return Query(c, sql, binds, next, &n); });
  if (!st) return std::unexpected(st.error());
  rows.resize(n);
  return rows;
}

template <record::Stored R>
Result<R> SelectOne(db::Pool& pool, const std::string& sql, std::span<const Slot> binds, Transaction* tx = nullptr) {
  auto rows = SelectRows<R>(pool, sql, binds, tx);
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) {
    db::ReportStatement(sql, errors::kRecordNotFound.text, 0);
    return std::unexpected(errors::kRecordNotFound.Err(errors::Kind::NotFound));
  }
  return std::move(rows->front());
}

inline Slot IdColumn(const std::uint64_t& id) {
  return Slot{.name = "id", .kind = record::Kind::Uint64, .target = const_cast<std::uint64_t*>(&id)};
}

// Reads each row of sql into one scratch record and hands it to visit; the
// record is filled in place, so a long result is never held whole in memory.
template <record::Stored R, class Visit>
Status VisitRows(db::Pool& pool, const std::string& sql, std::span<const Slot> binds, Visit& visit) {
  R row;
  auto cols = ColumnsOf(row);
  std::size_t n = 0;
  auto next = [&]() -> std::span<const Slot> {
    if (n++ != 0) visit(std::as_const(row));
    return cols;
  };
  std::size_t rows = 0;
  auto st = OnConnection(pool, nullptr, [&](db::Connection& c) { return Query(c, sql, binds, next, &rows); });
  if (!st) return st;
  if (rows != 0) visit(std::as_const(row));
  return {};
}

// The one number a counting statement answers.
inline Result<std::int64_t> CountRows(db::Pool& pool, const std::string& sql, std::span<const Slot> binds,
                                      Transaction* tx) {
  std::int64_t n = 0;
  Slot col{.name = "count", .kind = record::Kind::Int64, .target = &n};
  auto next = [&]() -> std::span<const Slot> { return std::span(&col, 1); };
  auto st = OnConnection(pool, tx, [&](db::Connection& c) { return Query(c, sql, binds, next, nullptr); });
  if (!st) return std::unexpected(st.error());
  return n;
}

}  // namespace detail

template <record::Stored R>
Result<std::vector<R>> FindAll(db::Pool& pool) {
  return detail::SelectRows<R>(pool, detail::StatementsOf<R>().selectAll, {});
}

// Every row in ascending id order, each read into one scratch record and handed
// to visit, so a long table is never held whole in memory.
template <record::Stored R, class Visit>
Status ForEach(db::Pool& pool, Visit&& visit) {
  return detail::VisitRows<R>(pool, detail::StatementsOf<R>().selectAll, {}, visit);
}

// Every row in ascending id order, handed to visit as the statement stands on
// it (see Row): columns are read in place, no record is filled on the way.
template <record::Stored R>
Status ForEachRow(db::Pool& pool, const RowVisit& visit) {
  return detail::OnConnection(
      pool, nullptr, [&](db::Connection& c) { return QueryRows(c, detail::StatementsOf<R>().selectAll, {}, visit); });
}

// Up to limit rows whose id is above afterId, in ascending id order: a long
// table read a page at a time, each page its own short read.
template <record::Stored R>
Result<std::vector<R>> Page(db::Pool& pool, std::uint64_t afterId, std::int64_t limit) {
  std::array<Slot, 2> binds{detail::IdColumn(afterId),
                            Slot{.name = "limit", .kind = record::Kind::Int64, .target = &limit}};
  return detail::SelectRows<R>(pool, detail::StatementsOf<R>().selectAfter, binds);
}

template <record::Stored R>
Result<R> First(db::Pool& pool, Transaction* tx = nullptr) {
  return detail::SelectOne<R>(pool, detail::StatementsOf<R>().selectFirst, {}, tx);
}

template <record::Stored R>
Result<R> Last(db::Pool& pool) {
  return detail::SelectOne<R>(pool, detail::StatementsOf<R>().selectLast, {});
}

template <record::Stored R>
Result<R> Find(db::Pool& pool, std::uint64_t id) {
  Slot bind = detail::IdColumn(id);
  return detail::SelectOne<R>(pool, detail::StatementsOf<R>().selectById, std::span(&bind, 1));
}

template <record::Stored R>
Result<std::int64_t> Count(db::Pool& pool, Transaction* tx = nullptr) {
  return detail::CountRows(pool, detail::StatementsOf<R>().count, {}, tx);
}

template <record::Stored R>
Status Create(db::Pool& pool, R& r, Transaction* tx = nullptr) {
  auto cols = detail::ColumnsOf(r);
  const auto& s = detail::StatementsOf<R>();
  std::int64_t id = 0;
  auto done = detail::OnConnection(pool, tx, [&](db::Connection& c) {
    return r.ID == 0 ? Execute(c, s.insertWithoutId, std::span(cols).subspan(1), &id)
                     : Execute(c, s.insertWithId, cols, &id);
  });
  if (!done) return std::unexpected(done.error());
  r.ID = static_cast<decltype(r.ID)>(id);
  return {};
}

// The id an insert without one would give the next row of R's table, whose
// ids are AUTOINCREMENT: one past the largest ever given or present. Taken
// inside the write transaction tx, it stays the next row's until tx ends, so
// a row whose other columns follow from its id is written once.
template <record::Stored R>
Result<std::uint64_t> NextId(db::Pool& pool, Transaction& tx) {
  std::string table(record::Traits<R>::table);
  Slot name{.name = "name", .kind = record::Kind::String, .target = &table};
  auto n = detail::CountRows(pool, detail::StatementsOf<R>().nextId, std::span(&name, 1), &tx);
  if (!n) return std::unexpected(n.error());
  return static_cast<std::uint64_t>(*n);
}

template <record::Stored R>
Status Save(db::Pool& pool, R& r, Transaction* tx = nullptr) {
  if (r.ID == 0) return Create(pool, r, tx);
  auto cols = detail::ColumnsOf(r);
  auto done = detail::OnConnection(
      pool, tx, [&](db::Connection& c) { return Execute(c, detail::StatementsOf<R>().upsert, cols); });
  if (!done) return std::unexpected(done.error());
  return {};
}

template <record::Stored R>
Result<std::int64_t> UpdateNonEmpty(db::Pool& pool, const R& r) {
  auto cols = detail::ColumnsOf(r);
  return detail::OnConnection(pool, nullptr,
                              [&](db::Connection& c) { return UpdateColumns(c, record::Traits<R>::table, cols); });
}

template <record::Stored R>
Result<std::int64_t> DeleteById(db::Pool& pool, std::uint64_t id, Transaction* tx = nullptr) {
  Slot bind = detail::IdColumn(id);
  return detail::OnConnection(pool, tx, [&](db::Connection& c) {
    return Execute(c, detail::StatementsOf<R>().deleteById, std::span(&bind, 1));
  });
}

// The rows of R a condition selects, in the order and range tail gives, each
// read into one scratch record and handed to visit. where and tail are SQL the
// caller composes from fixed fragments ("" for none); every value comes in binds.
template <record::Stored R, class Visit>
Status ForEachWhere(db::Pool& pool, std::string_view where, std::string_view tail, std::span<const Slot> binds,
                    Visit&& visit) {
  std::string sql = detail::StatementsOf<R>().select;
  if (!where.empty()) (sql += " WHERE ") += where;
  if (!tail.empty()) (sql += ' ') += tail;
  return detail::VisitRows<R>(pool, sql, binds, visit);
}

// The number of rows of R a condition selects (see ForEachWhere).
template <record::Stored R>
Result<std::int64_t> CountWhere(db::Pool& pool, std::string_view where, std::span<const Slot> binds) {
  std::string sql = detail::StatementsOf<R>().count;
  if (!where.empty()) (sql += " WHERE ") += where;
  return detail::CountRows(pool, sql, binds, nullptr);
}

// Rows of a statement no record describes (sums, groups), each read into the
// columns nextRow gives. sql is composed from fixed fragments; values are bound.
inline Status Rows(db::Pool& pool, const std::string& sql, std::span<const Slot> binds, const RowSink& nextRow) {
  return detail::OnConnection(pool, nullptr, [&](db::Connection& c) { return Query(c, sql, binds, nextRow, nullptr); });
}

}  // namespace apiserver::db

namespace apiserver::db {

// The number of rows for the history and first-run checks: a table that
// cannot be read counts as empty.
template <record::Stored R>
std::int64_t AmountOfRecords(db::Pool& pool) {
  auto n = Count<R>(pool);
  return n ? *n : 0;
}

// Whether the table holds more than n rows, logged as "<Record> (amount : check) - " count ":" n.
template <record::Stored R>
bool IsAmountRecordsMoreThanNumber(db::Pool& pool, std::int64_t n) {
  std::int64_t count = AmountOfRecords<R>(pool);
  logging::Println(std::string(record::Traits<R>::name) + " (amount : check) - ", count, ":", n);
  return count > n;
}

}  // namespace apiserver::db
