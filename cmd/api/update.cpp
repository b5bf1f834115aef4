#include "api/update.h"

#include "api/audited.h"
#include "api/routes.h"
#include "base/errors/check.h"
#include "base/record/json.h"
#include "domain/version/version.h"
#include "http/limits.h"
#include "tasks/update/update.h"

#include <memory>

namespace apiserver::api {

void GetVersion(http::Context& c, const std::string& backVersion) {
  c.Send(record::ToJson(version::Version{.BackendVersion = backVersion, .CoreVersion = "Unknown"}));
}

namespace {

// Runs the whole update from the station's update server and waits for it:
// 200 "Update was sucsessfully installed", or 500 with the error reply.
void updateVersion(http::Context& c, parts::Parts& station) {
  if (auto done =
          update::Update(station.http, station.config.Update, station.workDir, station.version, station.handOver);
      !done) {
    c.Status(500);
    c.Send(errors::ResponseError(done.error()));
    return;
  }
  c.Send("Update was sucsessfully installed");
}

// Restarts "mesurefail": 200 with an empty body, or 500 with the error reply.
void resetVersion(http::Context& c) {
  if (auto done = update::ResetVersion(); !done) {
    c.Status(500);
    c.Send(errors::ResponseError(done.error()));
  }
}

}  // namespace

void RegisterUpdate(http::Router& router, parts::Parts& station) {
  db::Pool& pool = station.pool;
  // Each leaves a row in the audit trail, from the running version.
  auto runningVersion = [&station] {
    return record::ToJson(version::Version{.BackendVersion = station.version, .CoreVersion = "Unknown"});
  };
  router.Get("/api/update/", [&station](http::Context& c) { GetVersion(c, station.version); });
  // An update downloads for many seconds: one at a time.
  auto updates = std::make_shared<Gate>(http::kUpdatesAtOnce);
  router.Post("/api/update/", Queued(updates, AuditedAction(pool, runningVersion, [&station](http::Context& c) {
                                       updateVersion(c, station);
                                     })));
  router.Post("/api/reset/", AuditedAction(pool, runningVersion, resetVersion));
}

}  // namespace apiserver::api
