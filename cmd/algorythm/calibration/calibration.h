#pragma once
// The calibration's two commands to the measuring core.

#include "algorythm/communicator/communicator.h"
#include "errorsCheck/errors.h"
#include "models/calibration/calibration.h"
#include "models/configuration/configuration.h"
#include "models/jsonmodels/jsonmodels.h"

namespace algorythm::calibration {

// Asks the core to calibrate itself; STATUS false when no decodable answer came.
jsonmodels::ResponseStatus AlgorythmCalibrate(communicator::Exchange& core);

// Sends the calibration values and the configuration's grid switch. The error
// is that of decoding the core's answer (none came, or it was not a status).
errorsCheck::Status SetCalibrationForAlgorytym(communicator::Exchange& core, const ::calibration::Calibration& c,
                                               const configuration::Configuration& conf);

}  // namespace algorythm::calibration
