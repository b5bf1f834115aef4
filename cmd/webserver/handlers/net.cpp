#include "webserver/handlers/net.h"

#include "logging/log.h"
#include "models/net/eth.h"
#include "models/net/wifi.h"

namespace handlers {

void GetNetworkInfo(webserver::Context& ctx) {
  std::string_view type = ctx.Param("type");
  if (type == "wifi") {
    logging::Println("---===Giving a wifi configuration===---");
    net::GetWifiInfo(ctx);
  } else if (type == "eth") {
    logging::Println("---===Giving an ethernet configuration===---");
    net::GetEthInfo(ctx);
  }
}

void SetNetworkInfo(webserver::Context& ctx) {
  std::string_view type = ctx.Param("type");
  if (type == "wifi") {
    logging::Println("---===Receiving a wifi configuration===---");
    net::SetWifiInfo(ctx);
  } else if (type == "eth") {
    logging::Println("---===Receiving an ethernet configuration===---");
    net::SetEthInfo(ctx);
  }
}

}  // namespace handlers
