#include "tasks/core/calibrate.h"

#include "base/errors/check.h"
#include "base/logging/log.h"
#include "tasks/core/exchange.h"

namespace apiserver::core {

corefiles::ResponseStatus Calibrate(core::Exchange& core) {
  std::string answer = core.Communicate(record::ToJson(corefiles::Request{.COMMAND = "CALIBRATE"}));
  logging::Println("calibration response:", answer);
  corefiles::ResponseStatus status;
  if (auto decoded = corefiles::Decode(answer, status); !decoded) {
    errors::CheckError(decoded, errors::kUnableToUnmarshalItem);
    return {};
  }
  return status;
}

errors::Status SendCalibration(core::Exchange& core, const calibration::Calibration& c,
                               const configuration::Configuration& conf) {
  const corefiles::RequestCalibration request{
      .COMMAND = "SET_CONFIGURATION",
      .SHOW_GRID = conf.ShowGrid,
      .VISUAL_PRESET = c.VISUAL_PRESET,
      .DIGITAL_GAIN = c.DIGITAL_GAIN,
      .MIN_DEPTH = c.MIN_DEPTH,
      .MAX_DEPTH = c.MAX_DEPTH,
      .MIN_AREA = c.MIN_AREA,
      .MAX_AREA = c.MAX_AREA,
      .FOW_WIDTH = c.FOW_WIDTH,
      .FOW_HEIGHT = c.FOW_HEIGHT,
      .REGION_WIDTH = c.REGION_WIDTH,
      .REGION_HEIGHT = c.REGION_HEIGHT,
      .REGION_OFFSET_X = c.REGION_OFFSET_X,
      .REGION_OFFSET_Y = c.REGION_OFFSET_Y,
      .PIC_UNITS = c.PIC_UNITS,
  };
  std::string answer = core.Communicate(record::ToJson(request));
  corefiles::ResponseStatus status;
  auto decoded = corefiles::Decode(answer, status);
  errors::CheckError(decoded, errors::kUnableToMarshalItem);
  return decoded;
}

}  // namespace apiserver::core
