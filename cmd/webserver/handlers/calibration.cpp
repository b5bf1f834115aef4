/*
 * Serves the calibration over REST and keeps the stored values in step with those the core
 * applies. SetCalibrationSettings decodes the body, checks it against the last stored calibration
 * and stores it before sending it to the core; if the core does not take it, the earlier values
 * are restored.
 */
#include "webserver/handlers/calibration.h"

#include "algorythm/calibration/calibration.h"
#include "errorsCheck/check.h"
#include "logging/log.h"
#include "models/calibration/calibration.h"
#include "models/configuration/configuration.h"
#include "models/record/json.h"
#include "models/record/logform.h"
#include "webserver/handlers/fail.h"

namespace handlers {

namespace {

constexpr std::string_view kNotConfirmed = "The core did not confirm the calibration: the earlier values were put back";

}  // namespace

void GetCalibrationSettings(webserver::Context& ctx, db::Pool& pool) {
  auto current = calibration::Last(pool);
  if (!current) {
    ctx.Status(500);
    ctx.Send(current.error().text);
    return;
  }
  ctx.Send(record::ToJson(*current));
}

void SetCalibrationSettings(webserver::Context& ctx, db::Pool& pool, communicator::Exchange& core,
                            std::string_view timeLayout) {
  calibration::Calibration body;
  if (auto decoded = record::FromJson(ctx.body, body); !decoded) return Fail(ctx, decoded.error());

  // Kept to put back should the core not take the new values, so that what is
  // stored is what the core applies.
  auto before = calibration::Last(pool);
  // Without a readable earlier calibration there is nothing to compare with or to put back, so
  // both steps are skipped.
  if (before) {
    if (auto ranges = calibration::CheckRanges(*before, body); !ranges) return Fail(ctx, ranges.error());
  }
  auto stored = calibration::UpdateDatabase(pool, body);
  if (!stored) {
    errorsCheck::CheckError(stored, errorsCheck::kUnableToSaveItem);
    return Fail(ctx, stored.error());
  }
  auto conf = configuration::GetConfigurationSettings(pool, timeLayout).config;
  if (auto sent = algorythm::calibration::SetCalibrationForAlgorytym(core, body, conf); !sent) {
    if (before) {
      if (auto restored = calibration::Restore(pool, *before); !restored) {
        errorsCheck::CheckError(restored, errorsCheck::kUnableToSaveItem);
        // The restore's own error is answered here, because kNotConfirmed would tell the client
        // that the earlier values are back.
        return Fail(ctx, restored.error());
      }
    }
    return Fail(ctx, errorsCheck::Error{.text = std::string(kNotConfirmed)});
  }
  // Answers with what UpdateDatabase returned, not with the body as it was sent.
  ctx.Send(record::ToJson(*stored));
}

void AlgorythmCalibration(webserver::Context& ctx, communicator::Exchange& core) {
  logging::Println("Calibration");
  // No HTTP status is set whatever the core answers; the outcome is told in the JSON body alone.
  jsonmodels::ResponseStatus status = algorythm::calibration::AlgorythmCalibrate(core);
  std::string json = record::ToJson(status);
  logging::Println(record::LogForm(status));
  ctx.Send(std::move(json));
}

}  // namespace handlers
