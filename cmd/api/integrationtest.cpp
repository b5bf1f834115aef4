#include "api/routes.h"

#include "api/audited.h"
#include "api/request.h"
#include "base/record/json.h"
#include "base/support/origin.h"
#include "base/support/support.h"
#include "domain/erp/probe.h"
#include "domain/erp/soapauthdata.h"
#include "http/limits.h"

#include <memory>

namespace apiserver::api {

namespace {

// Whether a and b are the same server: the stored credentials go nowhere else.
bool sameOrigin(std::string_view a, std::string_view b) {
  auto first = support::AddressOrigin(a);
  auto second = support::AddressOrigin(b);
  return first && second && support::SameOrigin(*first, *second);
}

void testIntegration(http::Context& ctx, httpclient::Client& client, const livesettings::LiveSettings& live) {
  erp::SOAPAuthData settings = *live.Erp();
  if (!ctx.body.empty()) {
    erp::SOAPAuthData received;
    if (!ParseJSON(ctx, received)) return;
    // What the form holds stands in for what is stored; empty fields keep it.
    erp::SOAPAuthData form = settings;
    erp::ReplaceDataBy(form, received);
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
    form.BasicAuth = form.User.empty() && form.Pass.empty() ? std::string() : erp::BasicAuth(form.User, form.Pass);
    settings = std::move(form);
  }
  ctx.Send(record::ToJson(erp::Probe(client, settings)));
}

}  // namespace

void RegisterIntegrationTest(http::Router& router, db::Pool& pool, httpclient::Client& client,
                             const livesettings::LiveSettings& live) {
  // A test may wait on a server for seconds: one at a time. Each one is kept
  // in the audit trail with what it tried, as it reaches out for the station.
  auto erpTests = std::make_shared<Gate>(http::kErpTestsAtOnce);
  router.Post("/api/integration/test", Queued(erpTests, [&pool, &client, &live](http::Context& c) {
                testIntegration(c, client, live);
                if (Succeeded(c)) RecordChange(pool, c, {}, c.reply, {});
              }));
}

}  // namespace apiserver::api
