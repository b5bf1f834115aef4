/*
 * Reads and changes the settings of the ethernet and wifi interfaces, the path's type choosing
 * between them. A read collects the interface's information, logs it and sends it as JSON. A
 * change goes through one shared template that checks the body, applies it with the nmcli tool and
 * then stores the record, with the two interfaces differing in their record type and apply step.
 * The POST route wraps that in an audit against the last stored record of the same type.
 */
#include "api/routes.h"

#include "api/audited.h"
#include "api/request.h"
#include "base/logging/log.h"
#include "base/record/json.h"
#include "domain/network/eth.h"
#include "domain/network/wifi.h"

#include <string>
#include <string_view>

namespace apiserver::api {

namespace {

void getEth(http::Context& ctx, db::Pool& pool) {
  network::Eth e = network::CollectEthInfo(pool);
  network::PrintToLog(e, "Settings Eth: back->front");
  ctx.Send(record::ToJson(e));
}

void getWifi(http::Context& ctx, db::Pool& pool) {
  network::Wifi w = network::CollectWifiInfo(pool);
  network::PrintToLog(w, "Settings Wifi: back->front");
  ctx.Send(record::ToJson(w));
}

// Overloaded on the record type, so the shared template picks the right checks without knowing the
// interface.
errors::Status requiredFields(const network::Eth& e) { return network::CheckFixedAddress(e, "Eth.Ip"); }
errors::Status requiredFields(const network::Wifi& w) {
  // Missing fields are reported first; the pass phrase is looked at once the required fields are
  // there.
  if (auto required = network::CheckRequired(w); !required) return required;
  return network::CheckPassPhrase(w);
}

// Decodes, checks and applies one interface's settings, then stores them and
// answers "OK". A mask that gives no length is refused before anything runs.
template <class R, class Apply>
void setInterface(http::Context& ctx, db::Pool& pool, std::string_view logTitle, Apply apply) {
  R r;
  if (!ParseJSON(ctx, r)) return;
  network::PrintToLog(r, logTitle);
  if (!Validate(ctx, r)) return;
  if (!Passed(ctx, "Validate", requiredFields(r))) return;
  auto prefix = network::PrefixFor(r);
  if (!prefix) return Fail(ctx, prefix.error());
  // Applying comes before saving because it may change the record: the wifi step replaces the
  // password, and a save moved above this line would store it as received.
  apply(r, *prefix);
  if (!SaveToDB(ctx, pool, r)) return;
  ctx.Send("OK");
}

void setEth(http::Context& ctx, db::Pool& pool, const std::string& nmcli) {
  setInterface<network::Eth>(
      ctx, pool, "Settings Eth: front->back",
      [&nmcli](const network::Eth& e, std::optional<std::int64_t> prefix) { network::ApplyEth(nmcli, e, prefix); });
}

// The lambda takes the record by non-const reference, as its change to the password has to reach
// the save in the template.
void setWifi(http::Context& ctx, db::Pool& pool, const std::string& nmcli) {
  setInterface<network::Wifi>(ctx, pool, "Settings Wifi: front->back",
                              [&nmcli](network::Wifi& w, std::optional<std::int64_t> prefix) {
                                // Needs the password as received, so it runs before the mask is
                                // put in its place.
                                network::ApplyWifi(nmcli, w, prefix);
                                // The network manager keeps the password; the database never holds it.
                                w.WifiPass = support::kMaskedPassword;
                              });
}

// A type that matches neither branch sends nothing and is not an error.
void getNetworkInfo(http::Context& ctx, db::Pool& pool) {
  std::string_view type = ctx.Param("type");
  if (type == "wifi") {
    logging::Println("---===Giving a wifi configuration===---");
    getWifi(ctx, pool);
  } else if (type == "eth") {
    logging::Println("---===Giving an ethernet configuration===---");
    getEth(ctx, pool);
  }
}

void setNetworkInfo(http::Context& ctx, db::Pool& pool, const std::string& nmcli) {
  std::string_view type = ctx.Param("type");
  if (type == "wifi") {
    logging::Println("---===Receiving a wifi configuration===---");
    setWifi(ctx, pool, nmcli);
  } else if (type == "eth") {
    logging::Println("---===Receiving an ethernet configuration===---");
    setEth(ctx, pool, nmcli);
  }
}

}  // namespace

// The pool and the nmcli path are captured by reference, also in the copies of setNet, so both
// must outlive the router.
void RegisterNetwork(http::Router& router, db::Pool& pool, const std::string& nmcli) {
  router.Get("/api/net/:type", [&pool](http::Context& c) { getNetworkInfo(c, pool); });
  // Each interface keeps its own settings, so the type chooses what is compared.
  auto setNet = [&pool, &nmcli](http::Context& c) { setNetworkInfo(c, pool, nmcli); };
  // The type is optional in the path; a request without one, or with an unknown one, goes to the
  // unaudited handler, which changes nothing.
  router.Post("/api/net/:type?",
              [eth = Audited(pool, LastStored<network::Eth>(pool), setNet),
               wifi = Audited(pool, LastStored<network::Wifi>(pool), setNet), other = setNet](http::Context& c) {
                std::string_view type = c.Param("type");
                if (type == "eth") return eth(c);
                if (type == "wifi") return wifi(c);
                other(c);
              });
}

}  // namespace apiserver::api
