#include "api/integration.h"

#include "api/request.h"
#include "base/record/json.h"
#include "base/support/support.h"

namespace apiserver::api {

void GetIntegrationConfig(http::Context& ctx, const livesettings::LiveSettings& live) {
  erp::SOAPAuthData s = *live.Erp();
  s.Pass = support::MaskedPassword(s.Pass);
  s.Url = support::MaskedAddress(s.Url);
  ctx.Status(200);
  ctx.Send(record::ToJson(s));
}

void SetIntegrationConfig(http::Context& ctx, db::Pool& pool, livesettings::LiveSettings& live) {
  erp::SOAPAuthData current = *live.Erp();
  erp::SOAPAuthData received;
  if (!ParseJSON(ctx, received)) return;
  erp::ReplaceDataBy(current, received);
  erp::PrintToLog(current);
  if (!Validate(ctx, current)) return;
  if (!SaveConToDB(ctx, pool, current)) return;
  live.Set(current);
  GetIntegrationConfig(ctx, live);
}

bool SaveConToDB(http::Context& ctx, db::Pool& pool, erp::SOAPAuthData& s) { return SaveToDB(ctx, pool, s); }

}  // namespace apiserver::api
