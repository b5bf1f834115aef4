#include "store/db/open.h"

#include "base/logging/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace apiserver::db {

namespace {
// Readers run side by side; SQLite serialises the writers.
constexpr std::size_t kConnections = 4;

// The file holds the ERP password, which must stay recoverable for the ERP's
// login: only its owner may read it. SQLite gives its journal files the mode
// of the database file; leftovers of an older run are tightened here as well.
// A failure is left to the open that follows to report.
void protectDatabaseFile(const std::string& filepath) {
  // Names SQLite reads as no file or as a URI are left to it.
  if (filepath.empty() || filepath == ":memory:" || filepath.starts_with("file:")) return;
  constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;
  auto tighten = [](const std::string& path, int flags) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | flags, kOwnerOnly);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(fd, kOwnerOnly);
    ::close(fd);
  };
  tighten(filepath, O_CREAT);
  for (const char* suffix : {"-journal", "-wal", "-shm"}) tighten(filepath + suffix, 0);
}
}  // namespace

errors::Result<std::unique_ptr<Pool>> OpenDatabase(const std::string& filepath) {
  protectDatabaseFile(filepath);
  auto pool = Pool::Open(filepath, kConnections);
  if (!pool) return std::unexpected(pool.error());
  logging::Println("Database Connected");
  return std::move(*pool);
}

}  // namespace apiserver::db
