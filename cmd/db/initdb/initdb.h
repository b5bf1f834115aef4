#pragma once
// The one database handle of the process, opened at start-up (the tables are
// made by db::Migrate, which knows the records).

#include "db/initdb/pool.h"

#include <memory>
#include <string>

namespace db {

// Shared by every task; never closed or reopened.
extern std::unique_ptr<Pool> DBconn;

// Opens DbFile of the settings when no handle is held yet.
void InitDB();

// Opens the database at filepath; aborts the process on failure.
std::unique_ptr<Pool> initDB(const std::string& filepath);

}  // namespace db
