#pragma once
// A station database of a test's own: a file in the temp folder named after
// the running test (so parallel test processes never share one), created
// afresh and migrated. The fixture removes it when the test ends.

#include "domain/migration/migration.h"
#include "store/db/open.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace scratch {

inline std::filesystem::path DatabasePath(std::string_view kind) {
  return std::filesystem::temp_directory_path() /
         (std::string(kind) + "-" + std::to_string(::getpid()) + "-" +
          ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".db");
}

inline std::unique_ptr<apiserver::db::Pool> OpenDatabase(const std::filesystem::path& path) {
  std::filesystem::remove(path);
  auto pool = apiserver::db::OpenDatabase(path.string()).value();
  apiserver::migration::Migrate(*pool);
  return pool;
}

}  // namespace scratch
