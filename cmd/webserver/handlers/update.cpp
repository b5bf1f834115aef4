/*
 * Reports the version, installs an update and resets the version, answering a failure of appupdate
 * with status 500 and the error reply.
 */
#include "webserver/handlers/update.h"

#include "appupdate/appupdate.h"
#include "errorsCheck/check.h"
#include "models/record/json.h"
#include "models/version/version.h"

namespace handlers {

void GetVersion(webserver::Context& c, const std::string& backVersion) {
  // The core is not asked for its version; the reply holds a fixed text.
  c.Send(record::ToJson(version::Version{.BackendVersion = backVersion, .CoreVersion = "Unknown"}));
}

void UpdateVersion(webserver::Context& c, station::Station& station) {
  if (auto done = appupdate::Update(station.config.Update, station.workDir, station.version, station.handOver); !done) {
    c.Status(500);
    c.Send(errorsCheck::ResponseError(done.error()));
    return;
  }
  c.Send("Update was sucsessfully installed");
}

void ResetVersion(webserver::Context& c) {
  // Success writes nothing, so the reply keeps the context's defaults.
  if (auto done = appupdate::ResetVersion(); !done) {
    c.Status(500);
    c.Send(errorsCheck::ResponseError(done.error()));
  }
}

}  // namespace handlers
