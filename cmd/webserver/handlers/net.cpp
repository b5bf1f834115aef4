/*
 * Reads and changes the Ethernet and Wi-Fi settings, chosen by the type in the route. Reading
 * collects the interface's data and sends it as JSON. Writing goes through one template for both
 * interfaces, which decodes, checks, applies and then stores the record, and stops with an error
 * reply at the first check that fails.
 */
#include "webserver/handlers/net.h"

#include "logging/log.h"
#include "models/net/eth.h"
#include "models/net/wifi.h"
#include "models/record/json.h"
#include "webserver/handlers/request.h"

namespace handlers {

namespace {

void getEth(webserver::Context& ctx, db::Pool& pool) {
  net::Eth e = net::collectEthInfo(pool);
  net::PrintToLog(e, "Settings Eth: back->front");
  ctx.Send(record::ToJson(e));
}

void getWifi(webserver::Context& ctx, db::Pool& pool) {
  net::Wifi w = net::collectWifiInfo(pool);
  net::PrintToLog(w, "Settings Wifi: back->front");
  ctx.Send(record::ToJson(w));
}

// One overload for each record type, so that setInterface finds the right check without knowing
// which interface it handles.
errorsCheck::Status requiredFields(const net::Eth& e) { return net::CheckFixedAddress(e, "Eth.Ip"); }
errorsCheck::Status requiredFields(const net::Wifi& w) { return net::CheckRequired(w); }

// Decodes, checks and applies one interface's settings, then stores them and
// answers "OK". A mask that gives no length is refused before anything runs.
template <class R, class Apply>
void setInterface(webserver::Context& ctx, db::Pool& pool, std::string_view logTitle, Apply apply) {
  R r;
  if (!ParseJSON(ctx, r)) return;
  net::PrintToLog(r, logTitle);
  if (!Validate(ctx, r)) return;
  // Logged under the same step name as the check above.
  if (!Passed(ctx, "Validate", requiredFields(r))) return;
  auto prefix = net::PrefixFor(r);
  if (!prefix) return Fail(ctx, prefix.error());
  // Applying comes before saving because the Wi-Fi version replaces the password in r; with the
  // order turned round, the real password would be stored.
  apply(r, *prefix);
  if (!SaveToDB(ctx, pool, r)) return;
  ctx.Send("OK");
}

void setEth(webserver::Context& ctx, db::Pool& pool, const std::string& nmcli) {
  setInterface<net::Eth>(
      ctx, pool, "Settings Eth: front->back",
      [&nmcli](const net::Eth& e, std::optional<std::int64_t> prefix) { net::ApplyEth(nmcli, e, prefix); });
}

void setWifi(webserver::Context& ctx, db::Pool& pool, const std::string& nmcli) {
  // w is a non-const reference so that the mask reaches the record setInterface saves; a copy
  // would lose it.
  setInterface<net::Wifi>(ctx, pool, "Settings Wifi: front->back",
                          [&nmcli](net::Wifi& w, std::optional<std::int64_t> prefix) {
                            // Needs the password as received, so it runs before the mask is
                            // written over it.
                            net::ApplyWifi(nmcli, w, prefix);
                            // The network manager keeps the password; the database never holds it.
                            w.WifiPass = support::kMaskedPassword;
                          });
}

}  // namespace

void GetNetworkInfo(webserver::Context& ctx, db::Pool& pool) {
  std::string_view type = ctx.Param("type");
  if (type == "wifi") {
    logging::Println("---===Giving a wifi configuration===---");
    getWifi(ctx, pool);
  } else if (type == "eth") {
    logging::Println("---===Giving an ethernet configuration===---");
    getEth(ctx, pool);
  }
}

void SetNetworkInfo(webserver::Context& ctx, db::Pool& pool, const std::string& nmcli) {
  std::string_view type = ctx.Param("type");
  if (type == "wifi") {
    logging::Println("---===Receiving a wifi configuration===---");
    setWifi(ctx, pool, nmcli);
  } else if (type == "eth") {
    logging::Println("---===Receiving an ethernet configuration===---");
    setEth(ctx, pool, nmcli);
  }
}

}  // namespace handlers
