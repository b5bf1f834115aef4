#pragma once
// The calibration REST handlers: read and store the calibration, and ask the
// core to calibrate itself.

#include "algorythm/communicator/communicator.h"
#include "db/initdb/pool.h"
#include "webserver/context.h"

#include <string_view>

namespace handlers {

void GetCalibrationSettings(webserver::Context& ctx, db::Pool& pool);
// timeLayout: the TimeFormat setting, for the default configuration when none
// can be read.
void SetCalibrationSettings(webserver::Context& ctx, db::Pool& pool, communicator::Exchange& core,
                            std::string_view timeLayout);
void AlgorythmCalibration(webserver::Context& ctx, communicator::Exchange& core);

}  // namespace handlers
