/*
 * Polls for the core's answer to one exchange and restarts the core when none turns up. Each look
 * takes the exchange lock afresh and drops it before pausing, so a new exchange can begin between
 * two looks; the number comparison then ends the older watchdog.
 */
#include "algorythm/watcher/watcher.h"

#include "algorythm/communicator/communicator.h"
#include "errorsCheck/check.h"
#include "logging/log.h"
#include "models/support/file.h"
#include "settings/settings.h"
#include "system/service/service.h"

#include <cstdio>
#include <thread>

namespace watcher {

Outcome watcher(std::uint64_t exchange) {
  const std::string& path = settings::AppConfig.Jsonfiler.ResponseJsonFilePath;
  for (int attempt = 1; attempt < kAttempts + 1; ++attempt) {
    {
      auto lock = communicator::ExchangeLock();
      if (communicator::CurrentExchange() != exchange) return Outcome::Superseded;
      if (support::ReadFile(path)) {
        std::remove(path.c_str());
        return Outcome::Answered;
      }
    }
    // The pause follows the last look too: 14 looks with 1 s after each make about 14 s before
    // Silent.
    std::this_thread::sleep_for(kPause);
  }
  return Outcome::Silent;
}

void RestartUnavailableCoreService(std::uint64_t exchange) {
  logging::Println("Waiting for response 15 seconds");
  if (watcher(exchange) != Outcome::Silent) return;
  const errorsCheck::Error unavailable{"Error: service unavaliable"};
  errorsCheck::CheckError(&unavailable, errorsCheck::kUnableToReadFile);
  logging::Println("No response from core, restarting");
  service::Core.Restart();
}

}  // namespace watcher
