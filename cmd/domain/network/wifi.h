#pragma once
// The wireless side: its state, and applying WPA-PSK or WPA-Enterprise settings.

#include "domain/network/eth.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace apiserver::db {
class Pool;
}  // namespace apiserver::db

namespace apiserver::network {

// The security type that selects WPA-Enterprise, matched exactly.
inline constexpr std::string_view kEnterprise = "WPA-ENT";

// A Wi-Fi save needs a network name and, with fixed addresses, its address;
// without them both Wi-Fi connections would go for one that cannot join.
// Refused before any command runs, in the validator's words.
errors::Status CheckRequired(const Wifi& w);

// A WPA-PSK pass phrase is 8 to 63 printable ASCII characters, or the key
// itself as 64 hex digits; the network manager takes nothing else, and a
// refused connection would leave the station without Wi-Fi. Empty is left to
// pass as before, and WPA-Enterprise passwords have no such rule.
errors::Status CheckPassPhrase(const Wifi& w);

// The log block of an Ethernet record followed by the Wi-Fi settings; the
// password always shows as "********".
void PrintToLog(const Wifi& w, std::string_view description);

// The joined network's name; empty when none is joined.
std::string GetSsid();

// The wireless interface as the system reports it, completed by the security
// settings last stored; the password is never returned.
Wifi CollectWifiInfo(db::Pool& pool);

// Replaces both Wi-Fi connections by one of the record's kind, through the
// network manager's tool at nmcli (the NmcliPath setting). Its verdicts are
// only logged. prefix: absent for DHCP (see PrefixFor).
void ApplyWifi(const std::string& nmcli, const Wifi& w, std::optional<std::int64_t> prefix);

}  // namespace apiserver::network
