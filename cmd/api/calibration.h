#pragma once
// The calibration REST handlers: read and store the calibration, and ask the
// core to calibrate itself.

#include "http/context.h"
#include "store/db/pool.h"
#include "tasks/core/exchange.h"
#include "tasks/livesettings/livesettings.h"

#include <string_view>

namespace apiserver::api {

void GetCalibrationSettings(http::Context& ctx, db::Pool& pool);
// timeLayout: the TimeFormat setting, for the default configuration when none
// can be read. What is stored (or put back) reaches live.
void SetCalibrationSettings(http::Context& ctx, db::Pool& pool, core::Exchange& core, livesettings::LiveSettings& live,
                            std::string_view timeLayout);
void AlgorithmCalibration(http::Context& ctx, core::Exchange& core);

}  // namespace apiserver::api
