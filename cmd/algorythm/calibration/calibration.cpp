/*
 * Puts two commands to the core through the exchange it is given: each function builds a JSON
 * request, sends it and decodes the reply into a status. They share no state and differ in what
 * goes back to the caller, the status itself or only the outcome of decoding it.
 */
#include "algorythm/calibration/calibration.h"

#include "algorythm/communicator/communicator.h"
#include "errorsCheck/check.h"
#include "logging/log.h"

namespace algorythm::calibration {

jsonmodels::ResponseStatus AlgorythmCalibrate(communicator::Exchange& core) {
  std::string answer = core.Communicate(record::ToJson(jsonmodels::Request{.COMMAND = "CALIBRATE"}));
  logging::Println("calibration response:", answer);
  jsonmodels::ResponseStatus status;
  // On failure a fresh status is returned, not the local one, which the decoder may have filled in
  // part.
  if (auto decoded = jsonmodels::Decode(answer, status); !decoded) {
    errorsCheck::CheckError(decoded, errorsCheck::kUnableToUnmarshalItem);
    return {};
  }
  return status;
}

errorsCheck::Status SetCalibrationForAlgorytym(communicator::Exchange& core, const ::calibration::Calibration& c,
                                               const configuration::Configuration& conf) {
  // Designated initialisers must follow the order in which RequestCalibration declares its fields,
  // so a new field goes in at its declared place.
  const jsonmodels::RequestCalibration request{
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
  jsonmodels::ResponseStatus status;
  // The caller learns only whether the reply could be decoded; the STATUS inside it is not passed
  // on.
  auto decoded = jsonmodels::Decode(answer, status);
  errorsCheck::CheckError(decoded, errorsCheck::kUnableToMarshalItem);
  return decoded;
}

}  // namespace algorythm::calibration
