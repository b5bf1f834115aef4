#pragma once
// Updating the core and the backend from the update file server, and putting
// the backend's previous version back.

#include "base/errors/errors.h"
#include "base/httpclient/client.h"
#include "base/settings/settings.h"

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace apiserver::update {

inline constexpr errors::DictionaryErr kUnableToReadFile = errors::kUnableToReadFile;

// The hand-over to the update service, a while after an update's files are
// placed, on a thread of its own that the station joins when it stops (a stop
// during the wait skips the hand-over: the next start runs the new core, and
// the package waits for the next update).
//
// Thread-safety: Schedule and Stop may be called from any thread.
class HandOver {
 public:
  explicit HandOver(std::chrono::milliseconds wait) : wait_(wait) {}
  ~HandOver() { Stop(); }
  HandOver(const HandOver&) = delete;
  HandOver& operator=(const HandOver&) = delete;

  // Restarts "mesureupdate" after the wait; a hand-over still waiting is
  // replaced.
  void Schedule();
  void Stop();

 private:
  std::chrono::milliseconds wait_;
  std::mutex mu_;
  std::jthread thread_;
};

// Fetches the signed manifest of the release at server's UpdateServerURL
// (checked with its UpdatePublicKey) and both of its files, "update.tar" and
// "core", into temporary files in workDir, each refused unless newer than the
// running version, checked against its entry. Only then stops the core, puts
// both files into place, starts the core, and schedules the hand-over to
// "mesureupdate", which installs the package. Stops at the first failure; one
// after the core was stopped starts the core again. The files come through http.
errors::Status Update(httpclient::Client& http, const settings::UpdateGroup& server, const std::string& workDir,
                      const std::string& version, HandOver& handOver);

// Restarts "mesureupdate"; the result only reaches the log.
errors::Status RestartMeasureBackend();

// Restarts "mesurefail", which puts the previous backend back.
errors::Status ResetVersion();

}  // namespace apiserver::update
