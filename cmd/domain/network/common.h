#pragma once
// What the Ethernet and Wi-Fi sides share: reading an interface's state from the
// system's tools, the mask conversions, and the log block of a record.
//
// The parsers split a line at every single blank, so consecutive blanks give
// empty fields: the tools' column padding is what places the keywords. A field
// that a line lacks reads as empty text.

#include "base/errors/errors.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace apiserver::db {
class Pool;
}  // namespace apiserver::db

namespace apiserver::network {

// A signed 64-bit decimal integer: an optional sign, then digits only.
errors::Result<std::int64_t> ParseInt(std::string_view text);

// The fields of a line split at every single blank.
std::vector<std::string_view> SplitFields(std::string_view line);

struct Address {
  std::string ip, mask;
};
struct InterfaceAddress {
  bool ok = false;  // the ip command ran
  std::string ip, mask, mac;
};

// The last IPv4 address and hardware address in the output of "ip address show".
InterfaceAddress ParseIpAddressShow(const std::vector<std::string>& lines);
// The gateway of the first default route in the output of "route -n"; empty when none.
std::string ParseRouteGateway(const std::vector<std::string>& lines);
// The name server of the first "nameserver" line of resolv.conf; empty when none.
std::string ParseNameServer(const std::vector<std::string>& lines);

// "10.0.0.5/8" into 10.0.0.5 and 255.0.0.0; both empty without a "/".
Address GetIpAndMask(std::string_view text);
// A decimal text as a number; 0 (logged) when it does not parse.
std::int64_t ToUint64(std::string_view text);
// A prefix length as a dotted mask; a prefix outside 0 to 32 gives 0.0.0.0.
std::string PrefixToMask(std::int64_t prefix);
// The number of one bits in a dotted mask (255.0.255.0 gives 16); an error when
// a part is not a decimal number.
errors::Result<std::int64_t> MaskToPrefix(std::string_view mask);

// The state of an interface as the system reports it. The DHCP flag is the one
// last stored for that interface, not the system's.
struct CommonInfo {
  std::string ip, mask, mac, gateway, dns;
  bool isDHCP = false;
  bool interfaceIsUp = false;
};

InterfaceAddress GetIpAndMaskFromOs(std::string_view iface);
std::string GetGatewayFromOs();
std::string GetDnsFromOs();
bool IsEmptyEthDb(db::Pool& pool);
bool IsEmptyWifiDb(db::Pool& pool);
bool GetDhcpOn(db::Pool& pool, bool isWifi);
// Usable: an address, a mask, a gateway and a name server, and not link-local.
bool IsLinkUsable(const CommonInfo& info);
CommonInfo CollectCommonInfo(db::Pool& pool, std::string_view iface, bool isWifi);

}  // namespace apiserver::network
