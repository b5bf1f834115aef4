/*
 * Sends the measuring core its calibration commands over the exchange and decodes each JSON answer
 * into a status; a decoding failure goes to CheckError.
 */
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
    // A fresh status, so nothing from the failed decode reaches the caller.
    return {};
  }
  return status;
}

errors::Status SendCalibration(core::Exchange& core, const calibration::Calibration& c,
                               const configuration::Configuration& conf) {
  std::string answer = core.Communicate(corefiles::CalibrationRequest(c, conf.ShowGrid));
  corefiles::ResponseStatus status;
  auto decoded = corefiles::Decode(answer, status);
  errors::CheckError(decoded, errors::kUnableToMarshalItem);
  // Success means only that the answer decoded; the status it carried is not passed on.
  return decoded;
}

}  // namespace apiserver::core
