#include "webserver/handlers/net.h"

#include "logging/log.h"
#include "models/net/eth.h"
#include "models/net/wifi.h"
#include "models/record/json.h"
#include "webserver/handlers/request.h"

namespace handlers {

namespace {

// The mask's length, or false after the error reply.
bool prefixFor(webserver::Context& ctx, const net::Eth& e, std::optional<std::int64_t>& prefix) {
  auto found = net::PrefixFor(e);
  if (!found) {
    ctx.Status(500);
    ctx.Send(errorsCheck::ResponseError(found.error()));
    return false;
  }
  prefix = *found;
  return true;
}

void getEth(webserver::Context& ctx) {
  net::Eth e = net::collectEthInfo();
  net::PrintToLog(e, "Settings Eth: back->front");
  ctx.Send(record::ToJson(e));
}

void getWifi(webserver::Context& ctx) {
  net::Wifi w = net::collectWifiInfo();
  net::PrintToLog(w, "Settings Wifi: back->front");
  ctx.Send(record::ToJson(w));
}

void setEth(webserver::Context& ctx) {
  net::Eth e;
  if (!ParseJSON(ctx, e)) return;
  net::PrintToLog(e, "Settings Eth: front->back");
  if (!Validate(ctx, e)) return;
  std::optional<std::int64_t> prefix;
  if (!prefixFor(ctx, e, prefix)) return;
  net::ApplyEth(e, prefix);
  if (!SaveToDB(ctx, e)) return;
  ctx.Send("OK");
}

void setWifi(webserver::Context& ctx) {
  net::Wifi w;
  if (!ParseJSON(ctx, w)) return;
  net::PrintToLog(w, "Settings Wifi: front->back");
  if (!Validate(ctx, w)) return;
  std::optional<std::int64_t> prefix;
  if (!prefixFor(ctx, w, prefix)) return;
  net::ApplyWifi(w, prefix);
  // The network manager keeps the password; the database never holds it.
  w.WifiPass = support::kMaskedPassword;
  if (!SaveToDB(ctx, w)) return;
  ctx.Send("OK");
}

}  // namespace

void GetNetworkInfo(webserver::Context& ctx) {
  std::string_view type = ctx.Param("type");
  if (type == "wifi") {
    logging::Println("---===Giving a wifi configuration===---");
    getWifi(ctx);
  } else if (type == "eth") {
    logging::Println("---===Giving an ethernet configuration===---");
    getEth(ctx);
  }
}

void SetNetworkInfo(webserver::Context& ctx) {
  std::string_view type = ctx.Param("type");
  if (type == "wifi") {
    logging::Println("---===Receiving a wifi configuration===---");
    setWifi(ctx);
  } else if (type == "eth") {
    logging::Println("---===Receiving an ethernet configuration===---");
    setEth(ctx);
  }
}

}  // namespace handlers
