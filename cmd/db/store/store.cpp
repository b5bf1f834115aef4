#include "db/store/store.h"

#include <SQLiteCpp/Exception.h>

#include <chrono>

namespace store {

namespace {

std::string quoted(std::string_view name) { return "`" + std::string(name) + "`"; }

void bind(SQLite::Statement& st, int index, const Column& c) {
  switch (c.kind) {
    case record::Kind::String:
      st.bindNoCopy(index, *static_cast<const std::string*>(c.target));
      break;
    case record::Kind::Bool:
      st.bind(index, *static_cast<const bool*>(c.target) ? 1 : 0);
      break;
    case record::Kind::Int64:
      st.bind(index, static_cast<int64_t>(*static_cast<const std::int64_t*>(c.target)));
      break;
    case record::Kind::Uint64:
      st.bind(index, static_cast<int64_t>(*static_cast<const std::uint64_t*>(c.target)));
      break;
    case record::Kind::Uint32:
      st.bind(index, static_cast<int64_t>(*static_cast<const std::uint32_t*>(c.target)));
      break;
    case record::Kind::Double:
      st.bind(index, *static_cast<const double*>(c.target));
      break;
  }
}

// NULL, left by a column added to a table that already had rows, reads as the empty value.
void read(SQLite::Statement& st, int index, const Column& c) {
  SQLite::Column col = st.getColumn(index);
  bool null = col.isNull();
  switch (c.kind) {
    case record::Kind::String: {
      // Assigned in place, so a scratch record reused row after row keeps its buffers.
      auto& text = *static_cast<std::string*>(c.target);
      if (null) {
        text.clear();
      } else {
        const char* data = col.getText();
        text.assign(data, static_cast<std::size_t>(col.getBytes()));
      }
      break;
    }
    case record::Kind::Bool:
      *static_cast<bool*>(c.target) = !null && col.getInt64() != 0;
      break;
    case record::Kind::Int64:
      *static_cast<std::int64_t*>(c.target) = null ? 0 : col.getInt64();
      break;
    case record::Kind::Uint64:
      *static_cast<std::uint64_t*>(c.target) = null ? 0 : static_cast<std::uint64_t>(col.getInt64());
      break;
    case record::Kind::Uint32:
      *static_cast<std::uint32_t*>(c.target) = null ? 0 : static_cast<std::uint32_t>(col.getInt64());
      break;
    case record::Kind::Double:
      *static_cast<double*>(c.target) = null ? 0 : col.getDouble();
      break;
  }
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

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
    if (i == 0) continue;
    if (!allButId.empty()) {
      allButId += ',';
      marksButId += ',';
      updates += ',';
    }
    allButId += q;
    marksButId += '?';
    updates += q + "=excluded." + q;
  }
  std::string select = "SELECT " + all + " FROM " + s.table;
  s.selectAll = select + " ORDER BY `id`";
  s.selectFirst = select + " ORDER BY `id` LIMIT 1";
  s.selectLast = select + " ORDER BY `id` DESC LIMIT 1";
  s.selectById = select + " WHERE `id` = ? LIMIT 1";
  s.count = "SELECT count(*) FROM " + s.table;
  s.insertWithId = "INSERT INTO " + s.table + " (" + all + ") VALUES (" + marks + ")";
  s.insertWithoutId = "INSERT INTO " + s.table + " (" + allButId + ") VALUES (" + marksButId + ")";
  s.upsert = s.insertWithId + " ON CONFLICT(`id`) DO UPDATE SET " + updates;
  s.deleteById = "DELETE FROM " + s.table + " WHERE `id` = ?";
  return s;
}

Status Query(db::Pool& pool, const std::string& sql, std::span<const Column> binds, const RowSink& nextRow,
             std::size_t* rows) {
  auto start = std::chrono::steady_clock::now();
  auto lease = pool.Acquire();
  try {
    SQLite::Statement& st = lease->Prepare(sql);
    for (std::size_t i = 0; i < binds.size(); ++i) bind(st, static_cast<int>(i + 1), binds[i]);
    std::size_t n = 0;
    while (st.executeStep()) {
      auto cols = nextRow();
      for (std::size_t i = 0; i < cols.size(); ++i) read(st, static_cast<int>(i), cols[i]);
      ++n;
    }
    st.reset();
    if (rows != nullptr) *rows = n;
    return {};
  } catch (const std::exception& e) {
    db::ReportStatement(sql, e.what(), millisecondsSince(start));
    return errorsCheck::Fail(e.what());
  }
}

Result<std::int64_t> Execute(db::Pool& pool, const std::string& sql, std::span<const Column> binds,
                             std::int64_t* lastInsertId) {
  auto start = std::chrono::steady_clock::now();
  auto lease = pool.Acquire();
  try {
    SQLite::Statement& st = lease->Prepare(sql);
    for (std::size_t i = 0; i < binds.size(); ++i) bind(st, static_cast<int>(i + 1), binds[i]);
    int changed = st.exec();
    if (lastInsertId != nullptr) *lastInsertId = lease->database.getLastInsertRowid();
    st.reset();
    return changed;
  } catch (const std::exception& e) {
    db::ReportStatement(sql, e.what(), millisecondsSince(start));
    return errorsCheck::Fail(e.what());
  }
}

Result<std::int64_t> UpdateColumns(db::Pool& pool, std::string_view table, std::span<const Column> columns) {
  std::vector<Column> binds;
  std::string sets;
  for (const Column& c : columns.subspan(1)) {
    if (record::IsEmptyValue(c.kind, c.target)) continue;
    if (!sets.empty()) sets += ',';
    sets += quoted(c.name) + "=?";
    binds.push_back(c);
  }
  if (binds.empty()) return 0;
  std::string sql = "UPDATE " + quoted(table) + " SET " + sets + " WHERE `id` = ?";
  if (record::IsEmptyValue(columns.front().kind, columns.front().target)) {
    db::ReportStatement(sql, errorsCheck::kWhereConditionsRequired.text, 0);
    return std::unexpected(errorsCheck::kWhereConditionsRequired.Err());
  }
  binds.push_back(columns.front());
  return Execute(pool, sql, binds);
}

}  // namespace store
