/*
 * Reads and stores the device configuration over REST. Both writing routes end in reply, which
 * passes a saved configuration to the live settings and sends it back, or reports the failure.
 * They are wrapped in the audit trail, which reads the newest row before and after the handler and
 * trims the stored time from both states. The handlers keep references to the pool, the live
 * settings and the time layout, so these must outlive the router.
 */
#include "api/routes.h"

#include "api/audited.h"
#include "api/fail.h"
#include "base/errors/check.h"
#include "base/logging/log.h"
#include "base/record/json.h"
#include "base/settings/timeformat.h"
#include "domain/configuration/configuration.h"
#include "store/db/store.h"

#include <string_view>

namespace apiserver::api {

namespace {

// Common end of both saves. The live settings change only after the store has succeeded, so a
// failed save leaves them as they were.
void reply(http::Context& ctx, livesettings::LiveSettings& live,
           const errors::Result<configuration::Configuration>& saved) {
  if (!saved) {
    errors::CheckError(saved, errors::kUnableToSaveItem);
    return Fail(ctx, saved.error());
  }
  live.Set(*saved);
  ctx.Send(record::ToJson(*saved));
}

void getLastConfigurationSettings(http::Context& ctx, db::Pool& pool, std::string_view timeLayout) {
  logging::Println("Get last config");
  auto last = db::Last<configuration::Configuration>(pool);
  if (!last) return Fail(ctx, last.error());
  // The front end reads the server's clock here, never the stored time text.
  last->CurrentTime = settings::FormatNow(timeLayout);
  ctx.Send(record::ToJson(*last));
}

void updateConfiguration(http::Context& ctx, db::Pool& pool, livesettings::LiveSettings& live,
                         std::string_view timeLayout) {
  logging::Println("REST: POST, config, UpdateConfiguration");
  configuration::Configuration body;
  if (auto decoded = record::FromJson(ctx.body, body); !decoded) return Fail(ctx, decoded.error());
  reply(ctx, live, configuration::UpdateDatabase(pool, body, timeLayout));
}

void setScannerActive(http::Context& ctx, db::Pool& pool, livesettings::LiveSettings& live,
                      std::string_view timeLayout) {
  logging::Println("REST: POST, config, UpdateConfiguration");
  // Starts from the whole stored configuration and replaces one field, so whatever else the
  // request body carries is ignored and the other settings survive.
  configuration::Configuration stored = configuration::GetConfigurationSettings(pool, timeLayout).config;
  configuration::Configuration body;
  if (auto decoded = record::FromJson(ctx.body, body); !decoded) return Fail(ctx, decoded.error());
  stored.UseBarcodeScanner = body.UseBarcodeScanner;
  reply(ctx, live, configuration::StoreConfiguration(pool, stored));
}

// The stored time text is the moment of a save, and a save without a time
// stores none: only a request that set the clock (a save that carried a time,
// which the station handed to date) changed it, so only then does the trail
// show it.
void keepClockUnlessSet(const http::Context& ctx, configuration::Configuration& stored) {
  // Decodes the body again because the trail sees only the request, not what the handler decoded.
  // With "CurrentTime": "" the time is cleared in the states before and after alike, so the two
  // are equal and it is not listed as changed. A body that carries a time keeps both, and the
  // difference shows.
  configuration::Configuration body;
  if (record::FromJson(ctx.body, body) && !body.CurrentTime.empty()) return;
  stored.CurrentTime.clear();
}

}  // namespace

void RegisterConfiguration(http::Router& router, db::Pool& pool, livesettings::LiveSettings& live,
                           const std::string& timeLayout) {
  router.Get("/api/configuration/",
             [&pool, &timeLayout](http::Context& c) { getLastConfigurationSettings(c, pool, timeLayout); });
  auto configurationNow = LastStored<configuration::Configuration>(pool);
  router.Post("/api/configuration/",
              Audited(
                  pool, configurationNow,
                  [&pool, &live, &timeLayout](http::Context& c) { updateConfiguration(c, pool, live, timeLayout); },
                  Trim<configuration::Configuration>(keepClockUnlessSet)));
  // This route takes only the scanner flag from its body, so a time sent along never set the
  // clock. The trim therefore clears the time without looking at the request.
  router.Post("/api/setscanneractive/",
              Audited(
                  pool, configurationNow,
                  [&pool, &live, &timeLayout](http::Context& c) { setScannerActive(c, pool, live, timeLayout); },
                  Trim<configuration::Configuration>(
                      [](const http::Context&, configuration::Configuration& stored) { stored.CurrentTime.clear(); })));
}

}  // namespace apiserver::api
