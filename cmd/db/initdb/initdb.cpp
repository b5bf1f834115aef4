#include "db/initdb/initdb.h"

#include "db/migration/migration.h"
#include "logging/log.h"
#include "settings/settings.h"

#include <cstdio>
#include <cstdlib>

namespace db {

std::unique_ptr<Pool> DBconn;

namespace {
// Readers run side by side; SQLite serialises the writers.
constexpr std::size_t kConnections = 4;
}  // namespace

std::unique_ptr<Pool> initDB(const std::string& filepath) {
  auto pool = Pool::Open(filepath, kConnections);
  if (!pool) {
    logging::Println(pool.error().text);
    logging::Println("<nil>");
    // Written past the log: the station must say why it stopped even when the
    // log is silenced.
    std::fputs("Unable to connect to database \n", stderr);
    std::fflush(nullptr);
    std::_Exit(2);
  }
  logging::Println("Database Connected");
  Migrate(**pool);
  return std::move(*pool);
}

void InitDB() {
  if (DBconn) return;
  DBconn = initDB(settings::AppConfig.Database.DbFile);
}

}  // namespace db
