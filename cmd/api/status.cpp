#include "api/status.h"

#include "base/record/json.h"
#include "base/settings/timeformat.h"
#include "domain/measurement/query.h"
#include "tasks/hub/message.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <chrono>
#include <mutex>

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

}  // namespace

void GetStatus(http::Context& ctx, db::Pool& pool, hub::Hub& hub, delivery::Courier& courier,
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

}  // namespace apiserver::api
