#include "db/migration/migration.h"

#include "logging/log.h"
#include "models/audit/change.h"
#include "models/calibration/calibration.h"
#include "models/configuration/configuration.h"
#include "models/integration/soapauthdata.h"
#include "models/mesure/mesure.h"
#include "models/net/eth.h"
#include "models/network/network.h"
#include "models/record/json.h"

#include <set>
#include <utility>
#include <vector>

namespace db {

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
          out.emplace_back(f.column, sqlType(record::detail::kindOf<V>()));
        },
        f.member);
  }
  return out;
}

std::string q(std::string_view name) { return "`" + std::string(name) + "`"; }

// With autoincrement, ids are never given twice, not even those of deleted rows.
void migrateTable(SQLite::Database& d, std::string_view table, const ColumnDefs& columns, bool autoincrement) {
  try {
    SQLite::Statement exists(d, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name=?");
    exists.bind(1, std::string(table));
    exists.executeStep();
    if (exists.getColumn(0).getInt() == 0) {
      std::string sql = "CREATE TABLE " + q(table) + " (";
      for (const auto& [name, type] : columns) sql += q(name) + " " + std::string(type) + ",";
      sql += autoincrement ? "PRIMARY KEY (`id` AUTOINCREMENT))" : "PRIMARY KEY (`id`))";
      d.exec(sql);
      return;
    }
    std::set<std::string> present;
    SQLite::Statement info(d, "SELECT name FROM pragma_table_info(?)");
    info.bind(1, std::string(table));
    while (info.executeStep()) present.insert(info.getColumn(0).getString());
    for (const auto& [name, type] : columns) {
      if (present.contains(std::string(name))) continue;
      d.exec("ALTER TABLE " + q(table) + " ADD " + q(name) + " " + std::string(type));
    }
  } catch (const std::exception&) {
    // Left unreported: the operations on this table report their own failures.
  }
}

template <record::Stored R>
void migrate(SQLite::Database& d, bool autoincrement = false) {
  migrateTable(d, record::Traits<R>::table, columnsOf<R>(), autoincrement);
}

}  // namespace

void Migrate(Pool& dbc) {
  logging::Println("Migration");
  auto lease = dbc.Acquire();
  SQLite::Database& d = lease->database;
  migrate<calibration::Calibration>(d);
  migrate<configuration::Configuration>(d);
  migrate<mesure::Mesure>(d);
  migrate<network::Network>(d);
  migrate<net::Wifi>(d);
  migrate<net::Eth>(d);
  migrate<integration::SOAPAuthData>(d);
  // The audit trail's event number must never go back.
  migrate<audit::Change>(d, true);
}

}  // namespace db
