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
  turnOffLights(lights);
  // Recorded before switching, so a failed switch is not retried until the
  // other colour has been asked for.
  lights.lastColor = pin;
  executeGPIOMode(lights, pin);
  executeGPIOWrite(lights, pin, LIGHT_ON);
}

}  // namespace

void turnOffLights(Lights& lights) {
  executeGPIOMode(lights, RED_PIN_ID);
  executeGPIOMode(lights, GREEN_PIN_ID);
  executeGPIOWrite(lights, RED_PIN_ID, LIGHT_OFF);
  executeGPIOWrite(lights, GREEN_PIN_ID, LIGHT_OFF);
  lights.lastColor = 0;
}

void BlinkGreenLight(Lights& lights) { switchOn(lights, GREEN_PIN_ID); }
void BlinkRedLight(Lights& lights) { switchOn(lights, RED_PIN_ID); }

}  // namespace apiserver::lights
