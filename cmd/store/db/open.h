#pragma once
// Opening the station's database at start-up (the tables are made by
// migration::Migrate, which knows the records). The pool is the Station's.

#include "base/errors/errors.h"
#include "store/db/pool.h"

#include <memory>
#include <string>

namespace apiserver::db {

// Opens the database at filepath; the error is SQLite's.
errors::Result<std::unique_ptr<Pool>> OpenDatabase(const std::string& filepath);

}  // namespace apiserver::db
