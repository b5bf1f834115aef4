/*
 * Returns the newest network record, or checks and stores a posted one. Both successful replies go
 * through replyOf, so the Wi-Fi password is masked in each.
 */
#include "webserver/handlers/network.h"

#include "db/store/store.h"
#include "errorsCheck/check.h"
#include "models/network/network.h"
#include "models/record/json.h"
#include "models/support/support.h"
#include "webserver/handlers/request.h"

namespace handlers {

namespace {

// Takes the record by value: the mask is written into this copy, and the caller's record stays as
// it is.
std::string replyOf(network::Network n) {
  n.WIFIPASSWD = support::MaskedPassword(n.WIFIPASSWD);
  return record::ToJson(n);
}

}  // namespace

void GetLastNetworkSettings(webserver::Context& ctx, db::Pool& pool) {
  auto last = store::Last<network::Network>(pool);
  if (!last) {
    ctx.Status(500);
    ctx.Send(errorsCheck::ResponseError(last.error()));
    return;
  }
  ctx.Send(replyOf(*last));
}

void SetupNetwork(webserver::Context& ctx, db::Pool& pool) {
  network::Network n;
  if (!ParseJSON(ctx, n)) return;
  auto saved = network::SetupNetwork(pool, std::move(n));
  if (!saved) {
    ctx.Status(500);
    // Refused settings get the error reply; the store's own failures, its text.
    const errorsCheck::Error& e = saved.error();
    ctx.Send(e.kind == errorsCheck::Kind::Invalid ? errorsCheck::ResponseError(e) : e.text);
    return;
  }
  // n was moved away above, so the reply is made from the record SetupNetwork returned.
  ctx.Send(replyOf(*saved));
}

}  // namespace handlers
