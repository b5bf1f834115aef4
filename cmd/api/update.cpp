#include "api/update.h"

#include "base/errors/check.h"
#include "base/record/json.h"
#include "domain/version/version.h"
#include "tasks/update/update.h"

namespace apiserver::api {

void GetVersion(http::Context& c, const std::string& backVersion) {
  c.Send(record::ToJson(version::Version{.BackendVersion = backVersion, .CoreVersion = "Unknown"}));
}

void UpdateVersion(http::Context& c, parts::Parts& station) {
  if (auto done =
          update::Update(station.http, station.config.Update, station.workDir, station.version, station.handOver);
      !done) {
    c.Status(500);
    c.Send(errors::ResponseError(done.error()));
    return;
  }
  c.Send("Update was sucsessfully installed");
}

void ResetVersion(http::Context& c) {
  if (auto done = update::ResetVersion(); !done) {
    c.Status(500);
    c.Send(errors::ResponseError(done.error()));
  }
}

}  // namespace apiserver::api
