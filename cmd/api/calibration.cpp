#include "api/calibration.h"

#include "api/fail.h"
#include "base/errors/check.h"
#include "base/logging/log.h"
#include "base/record/json.h"
#include "base/record/logform.h"
#include "domain/calibration/calibration.h"
#include "domain/configuration/configuration.h"
#include "tasks/core/calibrate.h"

namespace apiserver::api {

namespace {

constexpr std::string_view kNotConfirmed = "The core did not confirm the calibration: the earlier values were put back";

}  // namespace

void GetCalibrationSettings(http::Context& ctx, db::Pool& pool) {
  auto current = calibration::Last(pool);
  if (!current) {
    ctx.Status(500);
    ctx.Send(current.error().text);
    return;
  }
  ctx.Send(record::ToJson(*current));
}

void SetCalibrationSettings(http::Context& ctx, db::Pool& pool, core::Exchange& core, livesettings::LiveSettings& live,
                            std::string_view timeLayout) {
  calibration::Calibration body;
  if (auto decoded = record::FromJson(ctx.body, body); !decoded) return Fail(ctx, decoded.error());

  // Kept to put back should the core not take the new values, so that what is
  // stored is what the core applies.
  auto before = calibration::Last(pool);
  if (before) {
    if (auto ranges = calibration::CheckRanges(*before, body); !ranges) return Fail(ctx, ranges.error());
  }
  auto stored = calibration::UpdateDatabase(pool, body);
  if (!stored) {
    errors::CheckError(stored, errors::kUnableToSaveItem);
    return Fail(ctx, stored.error());
  }
  live.Set(*stored);
  auto conf = configuration::GetConfigurationSettings(pool, timeLayout).config;
  if (auto sent = core::SendCalibration(core, body, conf); !sent) {
    if (before) {
      if (auto restored = calibration::Restore(pool, *before); !restored) {
        errors::CheckError(restored, errors::kUnableToSaveItem);
        return Fail(ctx, restored.error());
      }
      live.Set(*before);
    }
    return Fail(ctx, errors::Error{.text = std::string(kNotConfirmed)});
  }
  ctx.Send(record::ToJson(*stored));
}

void AlgorithmCalibration(http::Context& ctx, core::Exchange& core) {
  logging::Println("Calibration");
  corefiles::ResponseStatus status = core::Calibrate(core);
  std::string json = record::ToJson(status);
  logging::Println(record::LogForm(status));
  ctx.Send(std::move(json));
}

}  // namespace apiserver::api
