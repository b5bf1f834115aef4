#pragma once
// The calibration REST handlers: read and store the calibration, and ask the
// core to calibrate itself.

#include "algorythm/communicator/communicator.h"
#include "db/initdb/pool.h"
#include "webserver/context.h"

namespace handlers {

void GetCalibrationSettings(webserver::Context& ctx, db::Pool& pool);
void SetCalibrationSettings(webserver::Context& ctx, db::Pool& pool, communicator::Exchange& core);
void AlgorythmCalibration(webserver::Context& ctx, communicator::Exchange& core);

}  // namespace handlers
