/*
 * Runs a thread that presses and releases one key over and over, pausing for a period in between,
 * until a stop is requested. The keyboard is made once, on that thread; when that fails, the error
 * is logged and the thread ends.
 */
#include "hardware/inputemulator/inputemulator.h"

#include "errorsCheck/check.h"
#include "models/support/support.h"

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
  while (!stop.stop_requested()) {
    PressAndRelease(**keyboard, kHeartbeatKey);
    support::SleepFor(stop, period);
  }
}

std::jthread InitializeInputEmulator(std::string path) {
  // The closure owns path, so the reference the factory captures stays valid while the loop runs.
  return std::jthread([path = std::move(path)](std::stop_token stop) {
    displayHartBeat(stop, [&path] { return CreateKeyboard(path); });
  });
}

}  // namespace inputemulator
