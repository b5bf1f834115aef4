#pragma once
// The station's health at a glance: when the core was last heard, the ERP's
// latest verdict, the deliveries still open, the room left for photos, the
// database's size, how long the server has run and its version.

#include "base/record/record.h"
#include "base/settings/settings.h"
#include "http/context.h"
#include "store/db/pool.h"
#include "tasks/delivery/courier.h"
#include "tasks/hub/hub.h"

#include <cstdint>
#include <string>

namespace apiserver::api {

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

// GET /api/status: times in web's TimeFormat, the free room of web's
// StaticPhotoPath, the size of databaseFile.
void GetStatus(http::Context& ctx, db::Pool& pool, hub::Hub& hub, delivery::Courier& courier,
               const std::string& version, const settings::WebserverGroup& web, const std::string& databaseFile);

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
