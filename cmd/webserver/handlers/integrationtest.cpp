#include "webserver/handlers/integrationtest.h"

#include "models/integration/probe.h"
#include "models/integration/soapauthdata.h"
#include "models/record/json.h"
#include "webserver/handlers/request.h"

namespace handlers {

void TestIntegration(webserver::Context& ctx, db::Pool& pool, const settings::OneSIntegrationGroup& defaults) {
  integration::SOAPAuthData settings = integration::NewConnection(pool, defaults);
  if (!ctx.body.empty()) {
    integration::SOAPAuthData received;
    if (!ParseJSON(ctx, received)) return;
    // What the form holds stands in for what is stored; empty fields keep it.
    integration::SOAPAuthData form = settings;
    integration::ReplaceDataBy(form, received);
    if (received.Url.empty()) form.Url = settings.Url;
    if (received.User.empty()) form.User = settings.User;
    if (received.Pass.empty()) form.Pass = settings.Pass;
    if (!Validate(ctx, form)) return;
    form.BasicAuth = integration::basicAuth(form.User, form.Pass);
    settings = std::move(form);
  }
  ctx.Send(record::ToJson(integration::Probe(settings)));
}

}  // namespace handlers
