#include "domain/migration/migration.h"

#include "base/logging/log.h"
#include "base/record/json.h"
#include "domain/audit/change.h"
#include "domain/calibration/calibration.h"
#include "domain/configuration/configuration.h"
#include "domain/erp/soapauthdata.h"
#include "domain/measurement/measurement.h"
#include "domain/network/eth.h"
#include "domain/network/mode.h"
#include "domain/outputs/outbox.h"
#include "domain/outputs/outputs.h"

#include <SQLiteCpp/Transaction.h>

#include <algorithm>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace apiserver::migration {

namespace {

using ColumnDefs = std::vector<std::pair<std::string_view, std::string_view>>;

std::string_view sqlType(record::Kind k) {
  switch (k) {
    case record::Kind::String:
      return "text";
    case record::Kind::Bool:
      return "numeric";
    default:
      return "integer";
  }
}

template <record::Stored R>
ColumnDefs columnsOf() {
  ColumnDefs out;
  for (const auto& f : record::Traits<R>::fields) {
    if (f.column.empty()) continue;
    std::visit(
        [&](auto m) {
          using V = std::remove_cvref_t<decltype(R{}.*m)>;
          out.emplace_back(f.column, sqlType(record::detail::KindOf<V>()));
        },
        f.member);
  }
  return out;
}

std::string q(std::string_view name) { return "`" + std::string(name) + "`"; }

std::string createTable(std::string_view table, const ColumnDefs& columns, bool autoincrement) {
  std::string sql = "CREATE TABLE " + q(table) + " (";
  for (const auto& [name, type] : columns) sql += q(name) + " " + std::string(type) + ",";
  sql += autoincrement ? "PRIMARY KEY (`id` AUTOINCREMENT))" : "PRIMARY KEY (`id`))";
  return sql;
}

// A table made before its ids were handed out by AUTOINCREMENT, made anew with
// it around the same rows, in one transaction: the rows keep their ids, and
// the sequence starts at the highest of them, so no id left is given again.
// Columns the table has beyond the record's are kept with their rows.
void addAutoincrement(SQLite::Database& d, std::string_view table, ColumnDefs columns,
                      const std::map<std::string, std::string>& present) {
  const std::string old = std::string(table) + "_before_autoincrement";
  std::string kept;
  for (const auto& [name, type] : present) {
    kept += (kept.empty() ? "" : ",") + q(name);
    if (std::ranges::find(columns, name, [](const auto& c) { return std::string(c.first); }) == columns.end())
      columns.emplace_back(name, type);
  }
  SQLite::Transaction tx(d, SQLite::TransactionBehavior::IMMEDIATE);
  d.exec("ALTER TABLE " + q(table) + " RENAME TO " + q(old));
  d.exec(createTable(table, columns, true));
  d.exec("INSERT INTO " + q(table) + " (" + kept + ") SELECT " + kept + " FROM " + q(old));
  d.exec("DROP TABLE " + q(old));
  tx.commit();
  logging::Println("Migration: ids of", table, "are never given again");
}

// With autoincrement, ids are never given twice, not even those of deleted rows.
void migrateTable(SQLite::Database& d, std::string_view table, const ColumnDefs& columns, bool autoincrement) {
  try {
    // Each statement is done with before the next change: a table a statement
    // still reads cannot be dropped.
    std::optional<std::string> made;
    {
      SQLite::Statement exists(d, "SELECT sql FROM sqlite_master WHERE type='table' AND name=?");
      exists.bind(1, std::string(table));
      if (exists.executeStep()) made = exists.getColumn(0).getString();
    }
    if (!made) {
      d.exec(createTable(table, columns, autoincrement));
      return;
    }
    const bool hasAutoincrement = made->find("AUTOINCREMENT") != std::string::npos;
    std::map<std::string, std::string> present;  // name: declared type
    {
      SQLite::Statement info(d, "SELECT name, type FROM pragma_table_info(?)");
      info.bind(1, std::string(table));
      while (info.executeStep()) present.emplace(info.getColumn(0).getString(), info.getColumn(1).getString());
    }
    if (autoincrement && !hasAutoincrement) return addAutoincrement(d, table, columns, present);
    for (const auto& [name, type] : columns) {
      if (present.contains(std::string(name))) continue;
      d.exec("ALTER TABLE " + q(table) + " ADD " + q(name) + " " + std::string(type));
    }
  } catch (const std::exception& e) {
    // The operations on this table report their own failures; a table that
    // could not be made anew is as it was, and says why here.
    logging::Println("Migration of", table, ":", e.what());
  }
}

template <record::Stored R>
void migrate(SQLite::Database& d, bool autoincrement = false) {
  migrateTable(d, record::Traits<R>::table, columnsOf<R>(), autoincrement);
}

}  // namespace

void Migrate(db::Pool& dbc) {
  logging::Println("Migration");
  auto lease = dbc.Acquire();
  SQLite::Database& d = lease->database;
  migrate<calibration::Calibration>(d);
  migrate<configuration::Configuration>(d);
  // A parcel is known to the ERP by its id: one id, one parcel, for good.
  migrate<measurement::Measurement>(d, true);
  migrate<network::Network>(d);
  migrate<network::Wifi>(d);
  migrate<network::Eth>(d);
  migrate<erp::SOAPAuthData>(d);
  // The audit trail's event number must never go back.
  migrate<audit::Change>(d, true);
  // The parcels kept on disk while the database was held that are stored
  // (models/measurement/spool.h): marked in the same transaction as their record.
  try {
    d.exec("CREATE TABLE IF NOT EXISTS `waiting_parcels_stored` (`name` text,PRIMARY KEY (`name`))");
  } catch (const std::exception& e) {
    logging::Println("Migration of waiting_parcels_stored :", e.what());
  }
  migrate<outputs::Outputs>(d);
  migrate<outputs::ParcelRules>(d);
  outputs::PrepareOutbox(d);
}

}  // namespace apiserver::migration
