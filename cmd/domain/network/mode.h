#pragma once
// The front end's stored choice of network mode.

#include "base/errors/errors.h"
#include "base/record/record.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace apiserver::db {
class Pool;
}  // namespace apiserver::db

namespace apiserver::network {

struct Network {
  std::uint64_t ID = 0;
  bool DHCP = false;
  bool ETHERNET = false;
  bool WIFICLIENT = false;
  bool SPOT = false;
  std::string WIFISSID;
  std::string WIFIPASSWD;
  std::string IPADDRESS;
  std::string IPMASK;
  std::string IPGATEWAY;
  std::string DNSSERVER1;
  std::string DNSSERVER2;
};

// The first-run record; its pass phrase is the installation's DefaultWifiPass
// setting, given as wifiPass.
Network ReturnDefaultNetworkSettings(const std::string& wifiPass);

// Exactly one of ETHERNET, WIFICLIENT and SPOT must be set.
errors::Status CheckCorrectnesOfWorkMode(const Network& n);

// The five address texts, in the order the front end's form is checked; every
// record carries well-formed ones, whatever its mode.
errors::Status CheckCorrectnessOfNetworkConfiguration(const Network& n);

// True when text is not four dot-separated decimal parts of 0 to 255 each (a
// part may carry a sign or leading zeros).
bool IsIpIncorrect(std::string_view text);

// The newest record; an all-zero record with the error when there is none.
errors::Result<Network> GetNetworkConfiguration(db::Pool& pool);

// Checks a decoded record, keeps the two newest records and returns the newest.
// A refused record fails with an Invalid error, before anything is stored.
errors::Result<Network> SetupNetwork(db::Pool& pool, Network n);

}  // namespace apiserver::network

template <>
struct apiserver::record::Traits<apiserver::network::Network> {
  using N = apiserver::network::Network;
  static constexpr std::string_view name = "Network";
  static constexpr std::string_view table = "networks";
  static constexpr auto fields = std::to_array<Field<N>>({
      {.name = "ID", .json = "ID", .column = "id", .member = &N::ID},
      {.name = "DHCP", .json = "DHCP", .column = "dhcp", .member = &N::DHCP},
      {.name = "ETHERNET", .json = "ethernet", .form = Json::OmitEmpty, .column = "ethernet", .member = &N::ETHERNET},
      {.name = "WIFICLIENT",
       .json = "wificlient",
       .form = Json::OmitEmpty,
       .column = "wificlient",
       .member = &N::WIFICLIENT},
      {.name = "SPOT", .json = "SPOT", .column = "spot", .member = &N::SPOT},
      {.name = "WIFISSID", .json = "WIFISSID", .column = "wifiss_id", .member = &N::WIFISSID},
      {.name = "WIFIPASSWD", .json = "WIFIPASSWD", .column = "wif_ip_asswd", .member = &N::WIFIPASSWD, .secret = true},
      {.name = "IPADRESS", .json = "IPADRESS", .column = "ip_adress", .member = &N::IPADDRESS},
      {.name = "IPMASK", .json = "IPMASK", .column = "ip_mask", .member = &N::IPMASK},
      {.name = "IPGATEWAY", .json = "IPGATEWAY", .column = "ip_gateway", .member = &N::IPGATEWAY},
      {.name = "DNSSERVER1", .json = "DNSSERVER1", .column = "dns_server1", .member = &N::DNSSERVER1},
      {.name = "DNSSERVER2", .json = "DNSSERVER2", .column = "dns_server2", .member = &N::DNSSERVER2},
  });
};
