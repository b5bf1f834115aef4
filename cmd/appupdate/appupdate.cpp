/*
 * Replaces the station's package and core with downloaded files and restarts the services that use
 * them. Update runs its steps in a fixed order, returning at the first failure, and leaves the
 * last restart to a detached thread. Errors go through failed, which reports them and hands them
 * back.
 */
#include "appupdate/appupdate.h"

#include "appupdate/download.h"
#include "errorsCheck/check.h"
#include "logging/log.h"
#include "settings/settings.h"
#include "system/service/service.h"

#include <chrono>
#include <thread>

namespace appupdate {

namespace {

// CheckError has to come first: the move on the next line may leave e without its text.
errorsCheck::Status failed(errorsCheck::Error e) {
  errorsCheck::CheckError(e, kUnableToReadFile);
  return std::unexpected(std::move(e));
}

// Nothing is put between base and filename, so base must end in its own separator: "x/" and "core"
// give "x/core", while "x" gives "xcore".
errorsCheck::Status download(std::string_view filename, const std::string& base, const std::string& workDir) {
  if (base.empty()) return failed({"update server is not set"});
  auto done = downloadUpdate(filename, base + std::string(filename), workDir);
  if (!done) return failed(done.error());
  return {};
}

}  // namespace

errorsCheck::Status Update(const std::string& workDir) {
  const std::string rule(61, '-');
  logging::Println(rule);
  logging::Println("Не определена версия бэка, будет использован стандартный путь");
  logging::Println(rule);
  logging::Println("update");
  const std::string& base = settings::AppConfig.Update.UpdateServerURL;

  if (auto got = download("update.tar", base, workDir); !got) return got;

  // The package is fetched before this stop, so a first download that fails leaves the core
  // running.
  auto stopped = service::Core.Stop();
  if (stopped.error) return failed(*stopped.error);
  logging::Println(stopped.output);

  if (auto got = download("core", base, workDir); !got) return got;

  auto started = service::Core.Start();
  if (started.error) return failed(*started.error);
  logging::Println(started.output);

  // Detached, so Update returns without sitting through the 3 s wait; nobody receives the result,
  // hence the cast to void.
  std::thread([] { (void)restartMeasurebackend(); }).detach();
  return {};
}

errorsCheck::Status restartMeasurebackend() {
  std::this_thread::sleep_for(std::chrono::seconds(3));
  auto restarted = service::Vuduzedorezizupdate.Restart();
  if (restarted.error) return failed(*restarted.error);
  logging::Println(restarted.output);
  return {};
}

errorsCheck::Status ResetVersion() {
  auto restarted = service::Vuduzedorezizfail.Restart();
  if (restarted.error) return failed(*restarted.error);
  logging::Println(restarted.output);
  return {};
}

}  // namespace appupdate
