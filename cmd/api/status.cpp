#include "api/routes.h"

#include "base/record/json.h"
#include "base/record/record.h"
#include "base/settings/timeformat.h"
#include "domain/measurement/query.h"
#include "tasks/hub/message.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace apiserver::api {

// The station's health at a glance: when the core was last heard, the ERP's
// latest verdict, the deliveries still open, the room left for photos, the
// database's size, how long the server has run and its version.
struct StationStatus {
  std::string Version;
  std::int64_t Uptime = 0;         // seconds since the server started
  std::string State;               // state word of the latest live message; empty before the first
  std::string CoreHeard;           // time of the latest message from a reading; empty when none yet
  std::int64_t CoreHeardAgo = -1;  // seconds since then; -1 when never
  std::string Erp;                 // "OK" or "ERR" of the latest delivery; empty when none yet
  std::string ErpTime;
  std::int64_t Pending = 0;        // stored measurements the ERP has not accepted
  std::int64_t DiskFree = -1;      // bytes free in the photo folder's file system; -1 when unknown
  std::int64_t DatabaseSize = -1;  // bytes of the database file and its journal; -1 when unknown
};

}  // namespace apiserver::api

template <>
struct apiserver::record::Traits<apiserver::api::StationStatus> {
  using S = apiserver::api::StationStatus;
  static constexpr std::string_view name = "StationStatus";
  static constexpr auto fields = std::to_array<Field<S>>({
      {.name = "Version", .json = "version", .form = Json::Always, .member = &S::Version},
      {.name = "Uptime", .json = "uptime", .form = Json::Always, .member = &S::Uptime},
      {.name = "State", .json = "state", .form = Json::Always, .member = &S::State},
      {.name = "CoreHeard", .json = "coreheard", .form = Json::Always, .member = &S::CoreHeard},
      {.name = "CoreHeardAgo", .json = "coreheardago", .form = Json::Always, .member = &S::CoreHeardAgo},
      {.name = "Erp", .json = "erp", .form = Json::Always, .member = &S::Erp},
      {.name = "ErpTime", .json = "erptime", .form = Json::Always, .member = &S::ErpTime},
      {.name = "Pending", .json = "pending", .form = Json::Always, .member = &S::Pending},
      {.name = "DiskFree", .json = "diskfree", .form = Json::Always, .member = &S::DiskFree},
      {.name = "DatabaseSize", .json = "dbsize", .form = Json::Always, .member = &S::DatabaseSize},
  });
};

namespace apiserver::api {

namespace {

// Taken when the program loads, before the server starts.
const auto kStarted = std::chrono::steady_clock::now();

std::int64_t fileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

std::int64_t seconds(std::chrono::system_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

// GET /api/status: times in web's TimeFormat, the free room of web's
// StaticPhotoPath, the size of databaseFile.
void getStatus(http::Context& ctx, db::Pool& pool, hub::Hub& hub, delivery::Courier& courier,
               const std::string& version, const settings::WebserverGroup& web, const std::string& databaseFile) {
  const auto& layout = web.TimeFormat;
  StationStatus s{.Version = version, .Uptime = seconds(std::chrono::steady_clock::now() - kStarted)};
  hub::LastTold last;
  {
    std::lock_guard lock(hub.mu);
    last = hub.last;
  }
  auto now = std::chrono::system_clock::now();
  if (last.message) {
    hub::Message m;
    if (record::FromJson(*last.message, m)) s.State = m.State;
  }
  if (last.coreHeardAt != std::chrono::system_clock::time_point{}) {
    s.CoreHeard = settings::FormatTime(layout, last.coreHeardAt);
    s.CoreHeardAgo = seconds(now - last.coreHeardAt);
  }
  // Every post goes through the courier, the background's and a resend's too,
  // so its latest outcome is the ERP's latest word.
  if (auto erp = courier.Latest(); !erp.column.empty()) {
    s.Erp = erp.column;
    s.ErpTime = settings::FormatTime(layout, erp.at);
  }
  s.Pending = measurement::NotDelivered(pool);
  if (struct statvfs fs{}; ::statvfs(web.StaticPhotoPath.c_str(), &fs) == 0)
    s.DiskFree = static_cast<std::int64_t>(fs.f_bavail) * static_cast<std::int64_t>(fs.f_frsize);
  s.DatabaseSize = fileSize(databaseFile);
  if (auto wal = fileSize(databaseFile + "-wal"); s.DatabaseSize >= 0 && wal > 0) s.DatabaseSize += wal;
  ctx.Send(record::ToJson(s));
}

}  // namespace

void RegisterStatus(http::Router& router, parts::Parts& station) {
  router.Get("/api/status", [&station](http::Context& c) {
    getStatus(c, station.pool, station.hub, station.courier, station.version, station.config.Webserver,
              station.config.Database.DbFile);
  });
}

}  // namespace apiserver::api
