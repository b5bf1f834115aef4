#pragma once
// The calibration's two commands to the measuring core.

#include "base/errors/errors.h"
#include "domain/calibration/calibration.h"
#include "domain/configuration/configuration.h"
#include "domain/corefiles/messages.h"
#include "tasks/core/exchange.h"

namespace apiserver::core {

// Asks the core to calibrate itself; STATUS false when no decodable answer came.
corefiles::ResponseStatus Calibrate(core::Exchange& core);

// Sends the calibration values and the configuration's grid switch. The error
// is that of decoding the core's answer (none came, or it was not a status).
errors::Status SendCalibration(core::Exchange& core, const calibration::Calibration& c,
                               const configuration::Configuration& conf);

}  // namespace apiserver::core
