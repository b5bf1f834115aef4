#pragma once
// The display heartbeat: a key pressed on a virtual keyboard every five
// minutes, so the station's screen sees activity when nobody touches it.

#include "base/errors/errors.h"
#include "tasks/keyboard/keyboard.h"

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

namespace apiserver::keyboard {

inline constexpr std::chrono::milliseconds kHeartbeatPeriod = std::chrono::seconds(300);

using KeyboardFactory = std::function<errors::Result<std::unique_ptr<EventSink>>()>;

// The task's body. Makes the keyboard, then presses and releases kHeartbeatKey
// at once and after every period until stop is requested. When the keyboard
// cannot be made it logs "Unknown server error" and returns; there is no
// second attempt.
void DisplayHeartbeat(std::stop_token stop, const KeyboardFactory& makeKeyboard,
                      std::chrono::milliseconds period = kHeartbeatPeriod);

// Starts the heartbeat on the uinput node at path (the UinputPath setting) and
// returns at once; the task lives as long as the returned thread.
std::jthread InitializeInputEmulator(std::string path);

}  // namespace apiserver::keyboard
