#include "tasks/update/update.h"

#include "base/errors/check.h"
#include "base/logging/log.h"
#include "base/support/support.h"
#include "tasks/services/service.h"
#include "tasks/update/download.h"

namespace apiserver::update {

namespace {

errors::Status failed(errors::Error e) {
  errors::CheckError(e, kUnableToReadFile);
  return std::unexpected(std::move(e));
}

// After a failure once the core was stopped: the station must go on measuring
// with the core it had.
void startCoreAgain() {
  auto started = services::kCore.Start();
  if (started.error) {
    errors::CheckError(*started.error, kUnableToReadFile);
    return;
  }
  logging::Println(started.output);
}

}  // namespace

errors::Status Update(httpclient::Client& http, const settings::UpdateGroup& server, const std::string& workDir,
                      const std::string& version, HandOver& handOver) {
  const std::string rule(61, '-');
  logging::Println(rule);
  logging::Println("Не определена версия бэка, будет использован стандартный путь");
  logging::Println(rule);
  logging::Println("update");
  const std::string& base = server.UpdateServerURL;
  if (base.empty()) return failed({"update server is not set"});

  // Everything that can be checked is checked while the core still runs.
  auto release = FetchRelease(http, base, workDir, version, StationDownloadOptions(server));
  if (!release) return failed(release.error());
  for (StagedFile* f : {&release->package, &release->core})
    if (auto ready = f->Prepare(); !ready) return failed(ready.error());

  auto stopped = services::kCore.Stop();
  if (stopped.error) {
    // A stop that failed half way may have left the core down.
    auto e = failed(*stopped.error);
    startCoreAgain();
    return e;
  }
  logging::Println(stopped.output);

  // The package first: should the core then fail to be placed, the old core
  // runs again and the package waits unused, since only success hands it over.
  for (StagedFile* f : {&release->package, &release->core}) {
    if (auto placed = f->Place(); !placed) {
      auto e = failed(placed.error());
      startCoreAgain();
      return e;
    }
  }

  auto started = services::kCore.Start();
  if (started.error) return failed(*started.error);
  logging::Println(started.output);

  handOver.Schedule();
  return {};
}

void HandOver::Schedule() {
  std::lock_guard lock(mu_);
  thread_ = std::jthread([wait = wait_](std::stop_token stop) {
    if (support::SleepFor(stop, wait)) (void)RestartMeasureBackend();
  });
}

void HandOver::Stop() {
  std::lock_guard lock(mu_);
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

errors::Status RestartMeasureBackend() {
  auto restarted = services::kMeasureUpdate.Restart();
  if (restarted.error) return failed(*restarted.error);
  logging::Println(restarted.output);
  return {};
}

errors::Status ResetVersion() {
  auto restarted = services::kMeasureFail.Restart();
  if (restarted.error) return failed(*restarted.error);
  logging::Println(restarted.output);
  return {};
}

}  // namespace apiserver::update
