#include "hardware/inputemulator/inputemulator.h"

#include "errorsCheck/check.h"
#include "settings/settings.h"

#include <condition_variable>
#include <mutex>

namespace inputemulator {

namespace {
constexpr errorsCheck::DictionaryErr kUnknownServerError{"Unknown server error"};
}

void displayHartBeat(std::stop_token stop, const KeyboardFactory& makeKeyboard, std::chrono::milliseconds period) {
  auto keyboard = makeKeyboard();
  if (!keyboard) {
    errorsCheck::CheckError(keyboard, kUnknownServerError);
    return;
  }
  std::mutex m;
  std::condition_variable_any wake;
  std::unique_lock lock(m);
  while (!stop.stop_requested()) {
    PressAndRelease(**keyboard, kHeartbeatKey);
    // Waits the period out unless the task is stopped meanwhile.
    wake.wait_for(lock, stop, period, [] { return false; });
  }
}

std::jthread InitializeInputEmulator() {
  std::string path = settings::AppConfig.System.UinputPath;
  return std::jthread(
      [path](std::stop_token stop) { displayHartBeat(stop, [&path] { return CreateKeyboard(path); }); });
}

}  // namespace inputemulator
