#pragma once
// Opening the station's database at start-up (the tables are made by
// db::Migrate, which knows the records). The pool is the Station's.

#include "db/initdb/pool.h"

#include <memory>
#include <string>

namespace db {

// Opens the database at filepath; aborts the process on failure.
std::unique_ptr<Pool> initDB(const std::string& filepath);

}  // namespace db
