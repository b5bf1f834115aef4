#include "webserver/handlers/integrationtest.h"

#include "models/integration/probe.h"
#include "models/integration/soapauthdata.h"
#include "models/record/json.h"
#include "models/support/origin.h"
#include "models/support/support.h"
#include "webserver/handlers/request.h"

namespace handlers {

namespace {

// Whether a and b are the same server: the stored credentials go nowhere else.
bool sameOrigin(std::string_view a, std::string_view b) {
  auto first = support::AddressOrigin(a);
  auto second = support::AddressOrigin(b);
  return first && second && support::SameOrigin(*first, *second);
}

}  // namespace

void TestIntegration(webserver::Context& ctx, db::Pool& pool, const settings::OneSIntegrationGroup& defaults) {
  integration::SOAPAuthData settings = integration::NewConnection(pool, defaults);
  if (!ctx.body.empty()) {
    integration::SOAPAuthData received;
    if (!ParseJSON(ctx, received)) return;
    // What the form holds stands in for what is stored; empty fields keep it.
    integration::SOAPAuthData form = settings;
    integration::ReplaceDataBy(form, received);
    if (received.Url.empty()) form.Url = settings.Url;
    if (sameOrigin(form.Url, settings.Url)) {
      if (received.User.empty()) form.User = settings.User;
      if (received.Pass.empty()) form.Pass = settings.Pass;
    } else {
      // Another server gets only what the request itself carries: the stored
      // password would otherwise go to any address a client names.
      form.User = received.User;
      form.Pass = received.Pass == support::kMaskedPassword ? std::string() : received.Pass;
    }
    if (!Validate(ctx, form)) return;
    form.BasicAuth =
        form.User.empty() && form.Pass.empty() ? std::string() : integration::basicAuth(form.User, form.Pass);
    settings = std::move(form);
  }
  ctx.Send(record::ToJson(integration::Probe(settings)));
}

}  // namespace handlers
