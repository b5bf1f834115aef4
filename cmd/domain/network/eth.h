#pragma once
// The interface records applied to the system: Ethernet, and Wi-Fi which holds
// every Ethernet field first.

#include "base/errors/errors.h"
#include "base/record/record.h"
#include "base/support/support.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace apiserver::db {
class Pool;
}  // namespace apiserver::db

namespace apiserver::network {

struct Eth {
  std::uint64_t ID = 0;
  std::string Ip;
  std::string Mask;
  std::string Mac;
  std::string Gateway;
  std::string Dns;
  bool IsDHCP = false;
  bool InterfaceIsUp = false;
};

struct Wifi : Eth {
  std::string WifiName;
  std::string WifiPass;
  std::string WifiSecurityType;  // "WPA-ENT" for enterprise, anything else for a pre-shared key
  std::string Username;
  std::string Domain;
};

// Connection names this station owns in the network manager; others are never touched.
inline constexpr std::string_view kEthConnection = "ethnet";
inline constexpr std::string_view kWifiPskConnection = "wifipsk";
inline constexpr std::string_view kWifiEntConnection = "wifient";

// The log block of a record: a heading with the description, its addresses and
// flags (not its hardware address), a closing bar.
void BasicPrintLog(const Eth& e);
void PrintToLog(const Eth& e, std::string_view description);

// The wired interface as the system reports it.
Eth CollectEthInfo(db::Pool& pool);

// Replaces the wired connection by one with the record's settings, through the
// network manager's tool at nmcli (the NmcliPath setting). Its verdicts are
// only logged: the settings are stored whatever it made of them, as the front
// end expects. prefix: absent for DHCP.
void ApplyEth(const std::string& nmcli, const Eth& e, std::optional<std::int64_t> prefix);

// Appends the arguments of fixed addresses that every add command ends with.
void AppendFixedAddress(std::vector<support::Arg>& command, const Eth& e, std::int64_t prefix);

// Runs the deletion of one connection with nmcli; whether it existed does not
// matter.
void RemoveNetworkSettings(const std::string& nmcli, std::string_view name);

// The mask's length for a fixed-address save, absent for DHCP. A fixed address
// whose mask gives no length is refused ("Mask is incorrect") before any
// command runs, since the old connection would otherwise be deleted for one
// that cannot be added.
errors::Result<std::optional<std::int64_t>> PrefixFor(const Eth& e);

// A fixed-address save needs its address: the old connection would otherwise
// go for one without any. Refused before any command runs, in the validator's
// words ("required" tag) so the front end can mark the field. path: the
// field's path in those words ("Eth.Ip", "Wifi.Eth.Ip").
errors::Status CheckFixedAddress(const Eth& e, std::string_view path);

}  // namespace apiserver::network

namespace apiserver::network::detail {
// The Ethernet fields, for both records' tables.
template <class R>
constexpr auto EthFields(std::string_view embeddedIn) {
  using record::Field;
  using E = Eth;
  return std::to_array<Field<R>>({
      {.name = "ID", .form = record::Json::None, .column = "id", .member = &E::ID, .embeddedIn = embeddedIn},
      {.name = "Ip",
       .json = "Ip",
       .column = "ip",
       .member = &E::Ip,
       .rules = "omitempty,ip4_addr",
       .embeddedIn = embeddedIn},
      {.name = "Mask",
       .json = "Mask",
       .column = "mask",
       .member = &E::Mask,
       .rules = "omitempty,ip4_addr",
       .embeddedIn = embeddedIn},
      {.name = "Mac",
       .json = "macaddr",
       .column = "mac",
       .member = &E::Mac,
       .rules = "omitempty,mac",
       .embeddedIn = embeddedIn},
      {.name = "Gateway",
       .json = "Gateway",
       .column = "gateway",
       .member = &E::Gateway,
       .rules = "omitempty,ip4_addr",
       .embeddedIn = embeddedIn},
      {.name = "Dns",
       .json = "Dns",
       .column = "dns",
       .member = &E::Dns,
       .rules = "omitempty,ip4_addr",
       .embeddedIn = embeddedIn},
      {.name = "IsDHCP", .json = "IsDHCP", .column = "is_dhcp", .member = &E::IsDHCP, .embeddedIn = embeddedIn},
      {.name = "InterfaceIsUp",
       .json = "InterfaceIsUp",
       .column = "interface_is_up",
       .member = &E::InterfaceIsUp,
       .embeddedIn = embeddedIn},
  });
}

template <class T, std::size_t N, std::size_t M>
constexpr std::array<T, N + M> Concat(const std::array<T, N>& a, const std::array<T, M>& b) {
  std::array<T, N + M> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = a[i];
  for (std::size_t i = 0; i < M; ++i) out[N + i] = b[i];
  return out;
}
}  // namespace apiserver::network::detail

template <>
struct apiserver::record::Traits<apiserver::network::Eth> {
  static constexpr std::string_view name = "Eth";
  static constexpr std::string_view table = "eths";
  static constexpr auto fields = apiserver::network::detail::EthFields<apiserver::network::Eth>("");
};

template <>
struct apiserver::record::Traits<apiserver::network::Wifi> {
  using W = apiserver::network::Wifi;
  static constexpr std::string_view name = "Wifi";
  static constexpr std::string_view table = "wifis";
  static constexpr auto fields = apiserver::network::detail::Concat(
      apiserver::network::detail::EthFields<W>("Eth"),
      std::to_array<Field<W>>({
          {.name = "WifiName", .json = "WifiName", .column = "wifi_name", .member = &W::WifiName},
          {.name = "WifiPass", .json = "WifiPass", .column = "wifi_pass", .member = &W::WifiPass, .secret = true},
          {.name = "WifiSecurityType",
           .json = "security",
           .column = "wifi_security_type",
           .member = &W::WifiSecurityType},
          {.name = "Username", .json = "username", .column = "username", .member = &W::Username, .rules = "omitempty"},
          {.name = "Domain", .json = "domain", .column = "domain", .member = &W::Domain, .rules = "omitempty"},
      }));
};
