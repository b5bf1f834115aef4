#pragma once
// The virtual keyboard the display heartbeat presses keys on.

#include "base/errors/errors.h"

#include <memory>
#include <string>
#include <string_view>

namespace apiserver::keyboard {

inline constexpr std::string_view kDeviceName = "keyboardEmulator";
inline constexpr unsigned kHeartbeatKey = 32;  // the key D

// Where input events go: the uinput device, or a test's recorder.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void Write(unsigned type, unsigned code, int value) = 0;
};

// Creates the keyboard "keyboardEmulator", declaring kHeartbeatKey, on the
// uinput node at uinputPath. The device lives as long as the returned object.
errors::Result<std::unique_ptr<EventSink>> CreateKeyboard(const std::string& uinputPath);

// One key-down and one key-up event, each followed by a synchronisation event.
void PressAndRelease(EventSink& sink, unsigned key);

}  // namespace apiserver::keyboard
