/*
 * Builds the starting network settings: DHCP on, static addresses filled in beside it, and the
 * Wi-Fi password read from the loaded settings.
 */
#include "models/network/network.h"

#include "settings/settings.h"

namespace network {

Network ReturnDefaultNetworkSettings() {
  return Network{
      .DHCP = true,
      .WIFISSID = "test-ssid",
      .WIFIPASSWD = settings::AppConfig.System.DefaultWifiPass,
      .IPADRESS = "192.168.1.1",
      .IPMASK = "255.255.255.0",
      .IPGATEWAY = "192.168.1.255",
      .DNSSERVER1 = "192.168.1.1",
      .DNSSERVER2 = "192.168.1.2",
  };
}

}  // namespace network
