/*
 * Reads an interface's address, mask, hardware address, gateway and name server by running system
 * commands and picking fields out of their text, and adds the DHCP flag from the database. The
 * parsers take lines already read, so they work apart from the commands. A command that fails
 * gives empty values. The conversions between prefix lengths and dotted masks rest on the same
 * strict integer parser.
 */
#include "domain/network/common.h"

#include "base/errors/check.h"
#include "base/logging/log.h"
#include "base/support/support.h"
#include "domain/network/eth.h"
#include "store/db/store.h"

#include <bit>
#include <charconv>
#include <limits>

namespace apiserver::network {

namespace {

std::string_view fieldAt(const std::vector<std::string_view>& fields, std::size_t i) {
  return i < fields.size() ? fields[i] : std::string_view{};
}

std::string_view trimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  auto first = s.find_first_not_of(kSpace);
  // For text that is all blanks, substr would throw on a start of npos.
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

errors::Result<std::int64_t> ParseInt(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  auto syntax = [&] { return errors::Fail("parsing \"" + std::string(text) + "\": invalid syntax"); };
  if (digits.empty()) return syntax();
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  // An overflowing number still has all its digits consumed, so trailing junk is reported as bad
  // syntax before the range is looked at. A second sign, as in "+-5", also stops here, because an
  // unsigned parse takes none.
  if (end != digits.data() + digits.size()) return syntax();
  constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
  // The negative side reaches one further: 9223372036854775808 is accepted only after a minus
  // sign.
  if (ec == std::errc::result_out_of_range || magnitude > kMax + (negative ? 1 : 0))
    return errors::Fail("parsing \"" + std::string(text) + "\": value out of range");
  if (!negative) return static_cast<std::int64_t>(magnitude);
  // Negating while unsigned wraps instead of overflowing, so the lowest 64-bit value comes out
  // right too.
  return static_cast<std::int64_t>(0 - magnitude);
}

std::vector<std::string_view> SplitFields(std::string_view line) {
  // The fields are views into the line and must not outlive its text. There is always at least
  // one, an empty one for an empty line, so callers may read fields[0] unchecked.
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (true) {
    std::size_t blank = line.find(' ', start);
    // At the last field blank is npos, and substr cuts the oversized count at the end of the line.
    fields.push_back(line.substr(start, blank - start));
    if (blank == std::string_view::npos) return fields;
    start = blank + 1;
  }
}

InterfaceAddress ParseIpAddressShow(const std::vector<std::string>& lines) {
  InterfaceAddress out{.ok = true};
  // Fewer lines than a link, its hardware address and an address cannot describe an interface.
  if (lines.size() < 3) return out;
  for (const auto& line : lines) {
    auto fields = SplitFields(line);
    // Address lines are indented by four blanks, so the keyword is the fifth field.
    if (fields.size() <= 4) continue;
    if (fields[4] == "inet") {
      auto a = GetIpAndMask(fieldAt(fields, 5));
      out.ip = std::move(a.ip);
      out.mask = std::move(a.mask);
    } else if (fields[4] == "link/ether") {
      out.mac = fieldAt(fields, 5);
    }
  }
  return out;
}

std::string ParseRouteGateway(const std::vector<std::string>& lines) {
  if (lines.size() < 2) return {};
  for (const auto& line : lines) {
    auto fields = SplitFields(line);
    // The destination column is 16 wide: "0.0.0.0" and nine blanks put the gateway tenth.
    if (fields[0] == "0.0.0.0") return std::string(fieldAt(fields, 9));
  }
  return {};
}

std::string ParseNameServer(const std::vector<std::string>& lines) {
  if (lines.size() < 2) return {};
  for (const auto& line : lines) {
    auto fields = SplitFields(line);
    if (fields[0] == "nameserver") return std::string(fieldAt(fields, 1));
  }
  return {};
}

Address GetIpAndMask(std::string_view text) {
  text = trimSpace(text);
  auto slash = text.find('/');
  if (slash == std::string_view::npos) return {};
  std::string_view prefix = text.substr(slash + 1);
  prefix = prefix.substr(0, prefix.find('/'));
  // A prefix that does not parse counts as 0, so the address is kept with the mask 0.0.0.0.
  return Address{std::string(text.substr(0, slash)), PrefixToMask(ToUint64(prefix))};
}

std::int64_t ToUint64(std::string_view text) {
  auto n = ParseInt(text);
  if (n) return *n;
  logging::Println(n.error().text);
  return 0;
}

std::string PrefixToMask(std::int64_t prefix) {
  std::uint32_t bits = 0;
  // The range check keeps the shift between 0 and 31. The shift is done in 64 bits and the cast
  // drops what passes bit 31: prefix 20 shifts by 12, leaving 0xFFFFF000, which is 255.255.240.0.
  if (prefix > 0 && prefix <= 32) bits = static_cast<std::uint32_t>(0xFFFFFFFFull << (32 - prefix));
  return std::to_string(bits >> 24) + "." + std::to_string((bits >> 16) & 0xFF) + "." +
         std::to_string((bits >> 8) & 0xFF) + "." + std::to_string(bits & 0xFF);
}

errors::Result<std::int64_t> MaskToPrefix(std::string_view mask) {
  std::int64_t ones = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = mask.find('.', start);
    auto part = ParseInt(mask.substr(start, dot - start));
    if (!part) return std::unexpected(part.error());
    // A negative part counts the ones of its magnitude, as its binary digits after the sign.
    auto magnitude = static_cast<std::uint64_t>(*part);
    if (*part < 0) magnitude = 0 - magnitude;
    ones += std::popcount(magnitude);
    if (dot == std::string_view::npos) return ones;
    start = dot + 1;
  }
}

InterfaceAddress GetIpAndMaskFromOs(std::string_view iface) {
  auto run = support::ExecuteCommand("ip address show " + std::string(iface));
  // The default has ok false, which tells a failed command from one that ran and showed no
  // address.
  if (!run.ok) return {};
  return ParseIpAddressShow(run.lines);
}

std::string GetGatewayFromOs() {
  auto run = support::ExecuteCommand("route -n");
  if (!run.ok) return {};
  return ParseRouteGateway(run.lines);
}

std::string GetDnsFromOs() {
  auto run = support::ExecuteCommand("cat /etc/resolv.conf");
  if (!run.ok) return {};
  return ParseNameServer(run.lines);
}

bool IsEmptyEthDb(db::Pool& pool) { return db::AmountOfRecords<Eth>(pool) == 0; }
bool IsEmptyWifiDb(db::Pool& pool) { return db::AmountOfRecords<Wifi>(pool) == 0; }

namespace {
template <class R>
bool storedDHCP(db::Pool& pool) {
  auto last = db::Last<R>(pool);
  if (!last) {
    logging::Error(errors::ResponseError(last.error()));
    // A failed read is logged and then looks the same as DHCP being off.
    return false;
  }
  return last->IsDHCP;
}
}  // namespace

bool GetDhcpOn(db::Pool& pool, bool isWifi) {
  // The empty table is ruled out first, so an interface with nothing stored reads as false without
  // asking for a last record.
  if (isWifi) return IsEmptyWifiDb(pool) ? false : storedDHCP<Wifi>(pool);
  return IsEmptyEthDb(pool) ? false : storedDHCP<Eth>(pool);
}

bool IsLinkUsable(const CommonInfo& info) {
  if (info.ip.empty() || info.mask.empty() || info.gateway.empty() || info.dns.empty()) return false;
  return !info.ip.starts_with("169.254.");
}

CommonInfo CollectCommonInfo(db::Pool& pool, std::string_view iface, bool isWifi) {
  auto addr = GetIpAndMaskFromOs(iface);
  // Without the interface's own data nothing else is gathered, and the result is all empty and not
  // up.
  if (!addr.ok) return {};
  CommonInfo info{.ip = std::move(addr.ip), .mask = std::move(addr.mask), .mac = std::move(addr.mac)};
  // The gateway and name server are those of the whole system, not looked up for iface.
  info.gateway = GetGatewayFromOs();
  info.dns = GetDnsFromOs();
  info.isDHCP = GetDhcpOn(pool, isWifi);
  // This comes after the address, mask, gateway and name server are filled in, since it judges all
  // four.
  info.interfaceIsUp = IsLinkUsable(info);
  return info;
}

}  // namespace apiserver::network
