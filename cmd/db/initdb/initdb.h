#pragma once
// The one database handle of the process, opened and migrated at start-up.

#include "db/initdb/pool.h"

#include <memory>
#include <string>

namespace db {

// Shared by every task; never closed or reopened.
extern std::unique_ptr<Pool> DBconn;

// Opens DbFile of the settings when no handle is held yet.
void InitDB();

// Opens and migrates the database at filepath; aborts the process on failure.
std::unique_ptr<Pool> initDB(const std::string& filepath);

}  // namespace db
