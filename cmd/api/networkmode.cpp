/*
 * Serves the stored network mode: GET answers with the newest record, and POST hands the body to
 * the domain's setup and answers with the record that returns. Both replies pass through one
 * function that masks the wifi password.
 */
#include "api/routes.h"

#include "api/audited.h"
#include "api/request.h"
#include "base/errors/check.h"
#include "base/record/json.h"
#include "base/support/support.h"
#include "domain/network/mode.h"
#include "store/db/store.h"

namespace apiserver::api {

namespace {

// Takes the record by value, so the mask goes on a copy and the caller's record keeps its
// password.
std::string replyOf(network::Network n) {
  n.WIFIPASSWD = support::MaskedPassword(n.WIFIPASSWD);
  return record::ToJson(n);
}

void getLastNetworkSettings(http::Context& ctx, db::Pool& pool) {
  auto last = db::Last<network::Network>(pool);
  if (!last) {
    ctx.Status(500);
    ctx.Send(errors::ResponseError(last.error()));
    return;
  }
  ctx.Send(replyOf(*last));
}

void setupNetwork(http::Context& ctx, db::Pool& pool) {
  network::Network n;
  if (!ParseJSON(ctx, n)) return;
  auto saved = network::SetupNetwork(pool, std::move(n));
  // Refused settings and store failures both answer 500; the error's kind changes the body alone.
  if (!saved) {
    ctx.Status(500);
    // Refused settings get the error reply; the store's own failures, its text.
    const errors::Error& e = saved.error();
    ctx.Send(e.kind == errors::Kind::Invalid ? errors::ResponseError(e) : e.text);
    return;
  }
  ctx.Send(replyOf(*saved));
}

}  // namespace

void RegisterNetworkMode(http::Router& router, db::Pool& pool) {
  router.Get("/api/network/", [&pool](http::Context& c) { getLastNetworkSettings(c, pool); });
  router.Post("/api/network/",
              Audited(pool, LastStored<network::Network>(pool), [&pool](http::Context& c) { setupNetwork(c, pool); }));
}

}  // namespace apiserver::api
