#include "store/db/pool.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace apiserver::db {

namespace {

constexpr double kSlowMilliseconds = 200.0;

int profile(unsigned type, void*, void* p, void* x) {
  if (type != SQLITE_TRACE_PROFILE) return 0;
  double ms = static_cast<double>(*static_cast<sqlite3_int64*>(x)) / 1e6;
  if (ms > kSlowMilliseconds) ReportStatement(sqlite3_sql(static_cast<sqlite3_stmt*>(p)), "SLOW SQL", ms);
  return 0;
}

}  // namespace

void ReportStatement(std::string_view sql, std::string_view error, double milliseconds) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // The statement text with its placeholders, never the bound values: those
  // may be passwords.
  std::string line = fmt::format("{:%Y/%m/%d %H:%M:%S} {} [{:.3f}ms] {}\n", tm, error, milliseconds, sql);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

Connection::Connection(const std::string& path)
    // A connection serves one lease at a time, so SQLite's own locking per call
    // would only add cost.
    : database(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_NOMUTEX) {
  database.setBusyTimeout(kBusyTimeoutMs);
  sqlite3_trace_v2(database.getHandle(), SQLITE_TRACE_PROFILE, profile, nullptr);
}

errors::Result<sqlite3_stmt*> Connection::Prepare(const std::string& sql) {
  auto it = statements.find(sql);
  if (it != statements.end()) {
    // A reset reports the error of the statement's last run; that run has been
    // answered already, so its error must not fail the next one.
    (void)sqlite3_reset(it->second->handle);
    sqlite3_clear_bindings(it->second->handle);
    return it->second->handle;
  }
  auto prepared = std::make_unique<Statement>();
  if (sqlite3_prepare_v3(database.getHandle(), sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                         &prepared->handle, nullptr) != SQLITE_OK)
    return errors::Fail(LastError());
  sqlite3_stmt* handle = prepared->handle;
  statements.emplace(sql, std::move(prepared));
  return handle;
}

std::string Connection::LastError() const { return sqlite3_errmsg(database.getHandle()); }

Pool::Lease::~Lease() {
  if (!connection_) return;
  {
    std::lock_guard lock(pool_->mutex_);
    pool_->idle_.push_back(std::move(connection_));
  }
  pool_->available_.notify_one();
}

errors::Result<std::unique_ptr<Pool>> Pool::Open(const std::string& path, std::size_t size) {
  static std::once_flag configured;
  std::call_once(configured, [] {
    // No page cache made in one piece per connection: each one's first
    // transaction would allocate twenty pages (87 KiB) that releasing memory
    // cannot give back. Pages come and go one at a time instead. Only takes
    // before SQLite's first use; later it changes nothing.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): SQLite's interface
    (void)sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
  });
  auto pool = std::make_unique<Pool>();
  try {
    for (std::size_t i = 0; i < size; ++i) pool->idle_.push_back(std::make_unique<Connection>(path));
    // Opening is lazy; reading the schema is what finds a file that is not a database.
    pool->idle_.front()->database.exec("SELECT count(*) FROM sqlite_master");
  } catch (const std::exception& e) {
    return errors::Fail(e.what());
  }
  // A write-ahead log commits with one sync of the log instead of four syncs
  // and a journal file created and deleted, which is most of the time a new
  // parcel takes to reach the screens; and a long read (an export) no longer
  // holds off the notifier's writes. The setting stays with the file. Where it
  // cannot be had, the station works on in the file's own mode.
  try {
    pool->idle_.front()->database.exec("PRAGMA journal_mode=WAL");
  } catch (const std::exception& e) {
    ReportStatement("PRAGMA journal_mode=WAL", e.what(), 0);
  }
  return pool;
}

Pool::Lease Pool::Acquire() {
  std::unique_lock lock(mutex_);
  available_.wait(lock, [&] { return !idle_.empty(); });
  auto c = std::move(idle_.back());
  idle_.pop_back();
  return Lease(*this, std::move(c));
}

void Pool::ReleaseMemory() {
  std::lock_guard lock(mutex_);
  for (const auto& c : idle_) sqlite3_db_release_memory(c->database.getHandle());
}

}  // namespace apiserver::db
