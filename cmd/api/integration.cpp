/*
 * Serves and replaces the ERP connection settings held in live. A POST merges the body into a
 * copy, checks it, stores it and only then makes it live, so a failure at any step leaves the
 * running settings as they were. Both routes answer through the same masking code.
 */
#include "api/routes.h"

#include "api/audited.h"
#include "api/request.h"
#include "base/record/json.h"
#include "base/support/support.h"
#include "domain/erp/soapauthdata.h"

#include <optional>

namespace apiserver::api {

namespace {

void getIntegrationConfig(http::Context& ctx, const livesettings::LiveSettings& live) {
  // Masking works on a copy; the live settings keep the real password and address.
  erp::SOAPAuthData s = *live.Erp();
  s.Pass = support::MaskedPassword(s.Pass);
  s.Url = support::MaskedAddress(s.Url);
  ctx.Status(200);
  ctx.Send(record::ToJson(s));
}

void setIntegrationConfig(http::Context& ctx, db::Pool& pool, livesettings::LiveSettings& live) {
  erp::SOAPAuthData current = *live.Erp();
  erp::SOAPAuthData received;
  if (!ParseJSON(ctx, received)) return;
  erp::ReplaceDataBy(current, received);
  erp::PrintToLog(current);
  if (!Validate(ctx, current)) return;
  if (!SaveToDB(ctx, pool, current)) return;
  live.Set(current);
  // Reads live again, so the reply shows the settings now in force, masked as for a GET.
  getIntegrationConfig(ctx, live);
}

}  // namespace

void RegisterIntegration(http::Router& router, db::Pool& pool, livesettings::LiveSettings& live) {
  router.Get("/api/integration/", [&live](http::Context& c) { getIntegrationConfig(c, live); });
  router.Post("/api/integration/", Audited<erp::SOAPAuthData>(
                                       pool, [&live] { return std::optional(*live.Erp()); },
                                       [&pool, &live](http::Context& c) { setIntegrationConfig(c, pool, live); }));
}

}  // namespace apiserver::api
