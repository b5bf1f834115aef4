#include "webserver/handlers/integration.h"

#include "models/record/json.h"
#include "models/support/support.h"
#include "webserver/handlers/request.h"

namespace handlers {

void GetIntegrationConfig(webserver::Context& ctx) {
  integration::SOAPAuthData s = integration::NewConnection();
  s.Pass = support::MaskedPassword(s.Pass);
  ctx.Status(200);
  ctx.Send(record::ToJson(s));
}

void SetIntegrationConfig(webserver::Context& ctx) {
  integration::SOAPAuthData current = integration::NewConnection();
  integration::SOAPAuthData received;
  if (!ParseJSON(ctx, received)) return;
  integration::ReplaceDataBy(current, received);
  integration::PrintToLog(current);
  if (!Validate(ctx, current)) return;
  if (!SaveConToDB(ctx, current)) return;
  GetIntegrationConfig(ctx);
}

bool SaveConToDB(webserver::Context& ctx, integration::SOAPAuthData& s) { return SaveToDB(ctx, s); }

}  // namespace handlers
