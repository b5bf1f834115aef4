#include "tasks/lights/lights.h"

#include "base/errors/check.h"

namespace apiserver::lights {

namespace {

constexpr errors::DictionaryErr kGpioError{"GPIO: Error: "};

// A failed step is logged and the sequence goes on: a light that cannot be
// switched must not hold up the notifier.
void executeGPIOCommand(Lights& lights, const std::string& command, int pin, const std::string& data) {
  auto result = lights.run({"gpio", command, std::to_string(pin), data});
  errors::CheckError(result.error, kGpioError);
}

void executeGPIOMode(Lights& lights, int pin) { executeGPIOCommand(lights, "mode", pin, "out"); }

void executeGPIOWrite(Lights& lights, int pin, int value) {
  executeGPIOCommand(lights, "write", pin, std::to_string(value));
}

void switchOn(Lights& lights, int pin) {
  if (lights.lastColor == pin) return;
  TurnOffLights(lights);
  // Recorded before switching, so a failed switch is not retried until the
  // other colour has been asked for.
  lights.lastColor = pin;
  executeGPIOMode(lights, pin);
  executeGPIOWrite(lights, pin, kLightOn);
}

}  // namespace

void TurnOffLights(Lights& lights) {
  executeGPIOMode(lights, kRedPinId);
  executeGPIOMode(lights, kGreenPinId);
  executeGPIOWrite(lights, kRedPinId, kLightOff);
  executeGPIOWrite(lights, kGreenPinId, kLightOff);
  lights.lastColor = 0;
}

void BlinkGreenLight(Lights& lights) { switchOn(lights, kGreenPinId); }
void BlinkRedLight(Lights& lights) { switchOn(lights, kRedPinId); }

}  // namespace apiserver::lights
