/*
 * Presses one key on a virtual keyboard at a fixed period, on a thread of its own that makes the
 * device and drops it when the loop ends.
 */
#include "tasks/keyboard/heartbeat.h"

#include "base/errors/check.h"
#include "base/support/support.h"

namespace apiserver::keyboard {

namespace {
constexpr errors::DictionaryErr kUnknownServerError{"Unknown server error"};
}

void DisplayHeartbeat(std::stop_token stop, const KeyboardFactory& makeKeyboard, std::chrono::milliseconds period) {
  auto keyboard = makeKeyboard();
  if (!keyboard) {
    errors::CheckError(keyboard, kUnknownServerError);
    return;
  }
  while (!stop.stop_requested()) {
    PressAndRelease(**keyboard, kHeartbeatKey);
    support::SleepFor(stop, period);
  }
}

std::jthread InitializeInputEmulator(std::string path) {
  // The closure owns path, so the reference the factory captures holds for the whole task.
  return std::jthread([path = std::move(path)](std::stop_token stop) {
    DisplayHeartbeat(stop, [&path] { return CreateKeyboard(path); });
  });
}

}  // namespace apiserver::keyboard
