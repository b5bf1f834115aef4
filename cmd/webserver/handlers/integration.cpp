/*
 * Serves the integration connection with its password and address masked, and merges posted
 * settings into the current ones. Decoding, validation and saving each end the request with their
 * own reply when they fail; success is answered by reading the connection back through the masked
 * GET path.
 */
#include "webserver/handlers/integration.h"

#include "models/record/json.h"
#include "models/support/support.h"
#include "webserver/handlers/request.h"

namespace handlers {

void GetIntegrationConfig(webserver::Context& ctx, db::Pool& pool, const settings::OneSIntegrationGroup& defaults) {
  integration::SOAPAuthData s = integration::NewConnection(pool, defaults);
  // s belongs to this request, so masking changes the reply and not what is stored.
  s.Pass = support::MaskedPassword(s.Pass);
  s.Url = support::MaskedAddress(s.Url);
  ctx.Status(200);
  ctx.Send(record::ToJson(s));
}

void SetIntegrationConfig(webserver::Context& ctx, db::Pool& pool, const settings::OneSIntegrationGroup& defaults) {
  integration::SOAPAuthData current = integration::NewConnection(pool, defaults);
  integration::SOAPAuthData received;
  if (!ParseJSON(ctx, received)) return;
  integration::ReplaceDataBy(current, received);
  integration::PrintToLog(current);
  // The merged record is checked and saved, not the received one.
  if (!Validate(ctx, current)) return;
  if (!SaveConToDB(ctx, pool, current)) return;
  GetIntegrationConfig(ctx, pool, defaults);
}

bool SaveConToDB(webserver::Context& ctx, db::Pool& pool, integration::SOAPAuthData& s) {
  return SaveToDB(ctx, pool, s);
}

}  // namespace handlers
