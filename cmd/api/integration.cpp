#include "api/routes.h"

#include "api/audited.h"
#include "api/request.h"
#include "base/record/json.h"
#include "base/support/support.h"
#include "domain/erp/soapauthdata.h"

#include <optional>

namespace apiserver::api {

namespace {

void getIntegrationConfig(http::Context& ctx, db::Pool& pool, const settings::OneSIntegrationGroup& defaults) {
  erp::SOAPAuthData s = erp::NewConnection(pool, defaults);
  s.Pass = support::MaskedPassword(s.Pass);
  s.Url = support::MaskedAddress(s.Url);
  ctx.Status(200);
  ctx.Send(record::ToJson(s));
}

void setIntegrationConfig(http::Context& ctx, db::Pool& pool, const settings::OneSIntegrationGroup& defaults) {
  erp::SOAPAuthData current = erp::NewConnection(pool, defaults);
  erp::SOAPAuthData received;
  if (!ParseJSON(ctx, received)) return;
  erp::ReplaceDataBy(current, received);
  erp::PrintToLog(current);
  if (!Validate(ctx, current)) return;
  if (!SaveToDB(ctx, pool, current)) return;
  getIntegrationConfig(ctx, pool, defaults);
}

}  // namespace

void RegisterIntegration(http::Router& router, db::Pool& pool, const settings::OneSIntegrationGroup& erp) {
  router.Get("/api/integration/", [&pool, &erp](http::Context& c) { getIntegrationConfig(c, pool, erp); });
  router.Post("/api/integration/", Audited<erp::SOAPAuthData>(
                                       pool, [&pool, &erp] { return std::optional(erp::NewConnection(pool, erp)); },
                                       [&pool, &erp](http::Context& c) { setIntegrationConfig(c, pool, erp); }));
}

}  // namespace apiserver::api
