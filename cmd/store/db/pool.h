#pragma once
// A small pool of SQLite connections to one database file. Each connection keeps
// its prepared statements, so a statement is compiled once per connection.
//
// Thread-safety: Acquire may be called from any thread; a Lease is used by one
// thread at a time.

#include "base/errors/errors.h"

#include <SQLiteCpp/Database.h>
#include <sqlite3.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace apiserver::db {

// How long a statement waits for a database another connection or process
// holds, unless a caller bounds its own wait.
inline constexpr int kBusyTimeoutMs = 5000;

// A compiled statement, run through SQLite's own calls: reading a column that
// way costs no object and no reference count, which a long listing feels.
struct Statement {
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(handle); }
  sqlite3_stmt* handle = nullptr;
};

struct Connection {
  explicit Connection(const std::string& path);
  SQLite::Database database;
  std::unordered_map<std::string, std::unique_ptr<Statement>> statements;

  // The cached statement for sql, reset and ready for new bindings, or
  // SQLite's text for why it does not compile.
  errors::Result<sqlite3_stmt*> Prepare(const std::string& sql);
  // SQLite's text for the connection's last failure.
  std::string LastError() const;
};

class Pool {
 public:
  class Lease {
   public:
    Lease(Pool& pool, std::unique_ptr<Connection> c) : pool_(&pool), connection_(std::move(c)) {}
    Lease(Lease&&) = default;
    ~Lease();
    Connection& operator*() const { return *connection_; }
    Connection* operator->() const { return connection_.get(); }

   private:
    Pool* pool_;
    std::unique_ptr<Connection> connection_;
  };

  // Opens size connections to path (created when missing) and checks that the
  // file is a database.
  static errors::Result<std::unique_ptr<Pool>> Open(const std::string& path, std::size_t size);

  Lease Acquire();

  // Hands back the page caches of the connections nobody holds now: what a
  // burst of reads cached is of no use to a quiet station.
  void ReleaseMemory();

 private:
  std::mutex mutex_;
  std::condition_variable available_;
  std::vector<std::unique_ptr<Connection>> idle_;
};

// Reports a failed or slow statement on standard output, whatever the log does.
void ReportStatement(std::string_view sql, std::string_view error, double milliseconds);

}  // namespace apiserver::db
