/*
 * Serves the calibration: reading it, storing a new one and having the core calibrate itself.
 * Storing runs in a fixed order: check against the earlier values, write to the database, update
 * the live settings, send to the core. When the core does not take the values, the earlier ones go
 * back to both the database and the live settings. Both routes that wait on the core pass through
 * the shared gate and leave an audit row only on success.
 */
#include "api/routes.h"

#include "api/audited.h"
#include "api/fail.h"
#include "base/errors/check.h"
#include "base/logging/log.h"
#include "base/record/json.h"
#include "base/record/logform.h"
#include "domain/calibration/calibration.h"
#include "domain/configuration/configuration.h"
#include "domain/corefiles/messages.h"
#include "tasks/core/calibrate.h"

#include <optional>
#include <string_view>

namespace apiserver::api {

namespace {

constexpr std::string_view kNotConfirmed = "The core did not confirm the calibration: the earlier values were put back";

void getCalibrationSettings(http::Context& ctx, db::Pool& pool) {
  auto current = calibration::Last(pool);
  if (!current) {
    // This route answers with the bare error text, not with the body that Fail makes.
    ctx.Status(500);
    ctx.Send(current.error().text);
    return;
  }
  ctx.Send(record::ToJson(*current));
}

void setCalibrationSettings(http::Context& ctx, db::Pool& pool, core::Exchange& core, livesettings::LiveSettings& live,
                            std::string_view timeLayout) {
  calibration::Calibration body;
  if (auto decoded = record::FromJson(ctx.body, body); !decoded) return Fail(ctx, decoded.error());

  // Kept to put back should the core not take the new values, so that what is
  // stored is what the core applies.
  auto before = calibration::Last(pool);
  // Ranges are judged relative to the earlier calibration, so without a readable one this check is
  // skipped.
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
  // The core receives the values as the request gave them, while the reply and the live settings
  // use the row that UpdateDatabase returned.
  if (auto sent = core::SendCalibration(core, body, conf); !sent) {
    if (before) {
      if (auto restored = calibration::Restore(pool, *before); !restored) {
        errors::CheckError(restored, errors::kUnableToSaveItem);
        // Returns before the live settings are reset, so they keep the new values when the
        // database could not be put back.
        return Fail(ctx, restored.error());
      }
      live.Set(*before);
    }
    return Fail(ctx, errors::Error{.text = std::string(kNotConfirmed)});
  }
  ctx.Send(record::ToJson(*stored));
}

void algorithmCalibration(http::Context& ctx, core::Exchange& core) {
  logging::Println("Calibration");
  corefiles::ResponseStatus status = core::Calibrate(core);
  std::string json = record::ToJson(status);
  logging::Println(record::LogForm(status));
  ctx.Send(std::move(json));
}

// The calibration as stored.
std::optional<calibration::Calibration> currentCalibration(db::Pool& pool) {
  // A read error and a missing calibration both become none, so the audit trail shows no state and
  // the request itself goes on.
  auto last = calibration::Last(pool);
  if (!last) return std::nullopt;
  return *last;
}

// Whether the core confirmed that it calibrated itself.
bool coreConfirmed(const http::Context& c) {
  // The status code alone is not enough: algorithmCalibration sends the core's answer without
  // setting a status, so a refusal shows only in the STATUS field of the body.
  corefiles::ResponseStatus status;
  return Succeeded(c) && record::FromJson(c.reply, status) && status.STATUS;
}

}  // namespace

void RegisterCalibration(http::Router& router, db::Pool& pool, core::Exchange& exchange,
                         livesettings::LiveSettings& live, const std::string& timeLayout,
                         const std::shared_ptr<Gate>& core) {
  auto calibrationNow = [&pool] { return currentCalibration(pool); };
  router.Get("/api/calibration/", [&pool](http::Context& c) { getCalibrationSettings(c, pool); });
  // The gate is outermost, so a request refused with 503 neither reads the calibration nor leaves
  // an audit row.
  router.Post("/api/calibration/",
              Queued(core, Audited<calibration::Calibration>(
                               pool, calibrationNow, [&pool, &exchange, &live, &timeLayout](http::Context& c) {
                                 setCalibrationSettings(c, pool, exchange, live, timeLayout);
                               })));
  // Calibrating is kept once the core confirms it.
  auto calibrate = [&exchange](http::Context& c) { algorithmCalibration(c, exchange); };
  // A GET that changes something: marking it as acting brings it under the guard's cross-site and
  // PIN checks, which pass over requests that do not act.
  router.Get("/api/calibrationtrigger", Queued(core, AuditedAction(pool, nullptr, calibrate, coreConfirmed)),
             http::Acts::Yes);
}

}  // namespace apiserver::api
