#include "webserver/handlers/update.h"

#include "appupdate/appupdate.h"
#include "errorsCheck/check.h"
#include "models/record/json.h"
#include "models/version/version.h"
#include "settings/settings.h"

namespace handlers {

void GetVersion(webserver::Context& c) {
  c.Send(record::ToJson(version::Version{.BackendVersion = settings::BackVersion, .CoreVersion = "Unknown"}));
}

void UpdateVersion(webserver::Context& c, appupdate::HandOver& handOver) {
  if (auto done = appupdate::Update(settings::WorkDir, handOver); !done) {
    c.Status(500);
    c.Send(errorsCheck::ResponseError(done.error()));
    return;
  }
  c.Send("Update was sucsessfully installed");
}

void ResetVersion(webserver::Context& c) {
  if (auto done = appupdate::ResetVersion(); !done) {
    c.Status(500);
    c.Send(errorsCheck::ResponseError(done.error()));
  }
}

}  // namespace handlers
