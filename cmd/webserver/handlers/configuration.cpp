/*
 * Reads and stores the device configuration for REST clients. Both writers end in reply, which
 * answers with the configuration as saved or reports why it was not. UpdateConfiguration hands the
 * whole decoded body on, while SetScannerActive takes a single field from it and stores that with
 * the rest of the present configuration.
 */
#include "webserver/handlers/configuration.h"

#include "db/store/store.h"
#include "errorsCheck/check.h"
#include "logging/log.h"
#include "models/configuration/configuration.h"
#include "models/record/json.h"
#include "settings/timeformat.h"
#include "webserver/handlers/fail.h"

namespace handlers {

namespace {

void reply(webserver::Context& ctx, const errorsCheck::Result<configuration::Configuration>& saved) {
  if (!saved) {
    errorsCheck::CheckError(saved, errorsCheck::kUnableToSaveItem);
    return Fail(ctx, saved.error());
  }
  ctx.Send(record::ToJson(*saved));
}

}  // namespace

void GetLastConfigurationSettings(webserver::Context& ctx, db::Pool& pool, std::string_view timeLayout) {
  logging::Println("Get last config");
  auto last = store::Last<configuration::Configuration>(pool);
  if (!last) return Fail(ctx, last.error());
  // The front end reads the server's clock here, never the stored time text.
  last->CurrentTime = settings::FormatNow(timeLayout);
  ctx.Send(record::ToJson(*last));
}

void UpdateConfiguration(webserver::Context& ctx, db::Pool& pool, std::string_view timeLayout) {
  logging::Println("REST: POST, config, UpdateConfiguration");
  configuration::Configuration body;
  // A body that does not decode ends the request before anything is stored.
  if (auto decoded = record::FromJson(ctx.body, body); !decoded) return Fail(ctx, decoded.error());
  reply(ctx, configuration::UpdateDatabase(pool, body, timeLayout));
}

void SetScannerActive(webserver::Context& ctx, db::Pool& pool, std::string_view timeLayout) {
  logging::Println("REST: POST, config, UpdateConfiguration");
  configuration::Configuration stored = configuration::GetConfigurationSettings(pool, timeLayout).config;
  configuration::Configuration body;
  if (auto decoded = record::FromJson(ctx.body, body); !decoded) return Fail(ctx, decoded.error());
  // Only this flag is taken over; the body's other fields are decoded and then ignored, so a
  // client holding an outdated configuration cannot overwrite the rest with it.
  stored.UseBarcodeScanner = body.UseBarcodeScanner;
  reply(ctx, configuration::StoreConfiguration(pool, stored));
}

}  // namespace handlers
