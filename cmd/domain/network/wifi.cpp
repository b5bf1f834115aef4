/*
 * Reads the state of wlan0, checks Wi-Fi records and replaces the station's wireless connection
 * through nmcli. CollectWifiInfo merges the live interface, the name given by iwgetid and the last
 * stored row. CheckRequired and CheckPassPhrase only return a status; ApplyWifi does not call
 * them, so they have to run before it, while the old connections still exist.
 */
#include "domain/network/wifi.h"

#include "base/logging/log.h"
#include "base/record/json.h"
#include "base/record/validate.h"
#include "base/support/support.h"
#include "domain/network/common.h"
#include "store/db/store.h"

#include <algorithm>

namespace apiserver::network {

namespace {

// The add command for the record's kind; the password argument is marked so
// the command's log line masks it. prefix: absent for DHCP.
std::vector<support::Arg> wifiAddCommand(std::string_view nmcli, const Wifi& w, std::optional<std::int64_t> prefix) {
  std::vector<support::Arg> command;
  // clang-format off
  if (w.WifiSecurityType == kEnterprise) {
    // Enterprise networks get a user name and password through PEAP with MSCHAPv2 instead of a
    // shared key.
    command = {nmcli, "connection", "add", "type", "wifi", "ifname", "wlan0", "con-name", kWifiEntConnection,
               "ssid", w.WifiName, "--",
               "802-11-wireless.ssid", w.WifiName,
               "802-11-wireless-security.key-mgmt", "wpa-eap",
               "802-11-wireless-security.auth-alg", "open",
               "802-1x.eap", "peap",
               "802-1x.identity", w.Username,
               "802-1x.password", support::Password(w.WifiPass),
               "802-1x.phase2-auth", "mschapv2"};
  } else {
    // Any type other than the exact kEnterprise text ends up here, an empty one included.
    command = {nmcli, "connection", "add", "type", "wifi", "con-name", kWifiPskConnection, "ifname", "wlan0",
               "ssid", w.WifiName, "--",
               "wifi-sec.key-mgmt", "wpa-psk",
               "wifi-sec.psk", support::Password(w.WifiPass)};
  }
  // clang-format on
  if (prefix) AppendFixedAddress(command, w, *prefix);
  // Without a prefix no ipv4.method is given and NetworkManager falls back to its default, auto;
  // ethAddCommand states the same choice outright.
  return command;
}

}  // namespace

void PrintToLog(const Wifi& w, std::string_view description) {
  logging::Println("|-------------------" + std::string(description) + "---------------------");
  // Takes w as its Eth base, so both kinds of record print the same address lines.
  BasicPrintLog(w);
  logging::Println("|ssid=", w.WifiName);
  logging::Println("|pass=", support::kMaskedPassword);
  logging::Println("|secur=", w.WifiSecurityType);
  logging::Println("|user=", w.Username);
  logging::Println("|domain=", w.Domain);
  logging::Println("|----------------------------------------");
}

std::string GetSsid() {
  auto run = support::ExecuteCommand("iwgetid -r");
  // Tested before run.ok, so a single empty line counts as not joined and gives no warning, even
  // when the command reports failure.
  if (run.lines.size() == 1 && run.lines.front().empty()) return {};
  if (!run.ok) logging::Warning(run.error->text, "Error when getting the interface information.");
  return run.lines.front();
}

Wifi CollectWifiInfo(db::Pool& pool) {
  Wifi stored;
  // Nothing stored yet leaves the security settings empty.
  if (auto last = db::Last<Wifi>(pool); last) {
    // A failed load is only logged: stored then keeps its defaults, so IsDHCP is false and the
    // user, domain and security type are empty.
    stored = std::move(*last);
  } else {
    logging::Error("failed at LoadLastEthFromDB:", last.error().text);
  }
  CommonInfo info = CollectCommonInfo(pool, "wlan0", true);
  Wifi w;
  w.Ip = std::move(info.ip);
  w.Mask = std::move(info.mask);
  w.Mac = std::move(info.mac);
  w.Gateway = std::move(info.gateway);
  w.Dns = std::move(info.dns);
  w.InterfaceIsUp = info.interfaceIsUp;
  // The flag of the stored row itself, as loaded a moment ago.
  w.IsDHCP = stored.IsDHCP;
  // The name is that of the network joined now, so it can differ from the stored row that supplies
  // the security fields.
  w.WifiName = GetSsid();
  w.WifiPass = support::kMaskedPassword;
  w.Username = std::move(stored.Username);
  w.Domain = std::move(stored.Domain);
  w.WifiSecurityType = std::move(stored.WifiSecurityType);
  return w;
}

// Gathers both failures instead of stopping at the first, so the front end can mark both fields at
// once. With name and address missing, the text has two lines, the name's first.
errors::Status CheckRequired(const Wifi& w) {
  std::string lines;
  if (w.WifiName.empty()) lines = record::FailureLine("Wifi.WifiName", "WifiName", "required");
  if (auto address = CheckFixedAddress(w, "Wifi.Eth.Ip"); !address) {
    if (!lines.empty()) lines += '\n';
    lines += address.error().text;
  }
  if (lines.empty()) return {};
  return errors::Fail(std::move(lines), errors::Kind::Invalid);
}

errors::Status CheckPassPhrase(const Wifi& w) {
  const std::string& pass = w.WifiPass;
  if (w.WifiSecurityType == kEnterprise || pass.empty()) return {};
  // Bytes outside ASCII fail whether char is signed or not: they are either negative or above
  // 0x7e. Accented letters in UTF-8 are therefore refused.
  auto printable = [](char c) { return c >= 0x20 && c <= 0x7e; };
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  // The length picks the rule: 63 printable characters pass here, 64 must all be hex digits in the
  // next test, and 7 or 65 fail both.
  if (pass.size() >= 8 && pass.size() <= 63 && std::ranges::all_of(pass, printable)) return {};
  if (pass.size() == 64 && std::ranges::all_of(pass, hex)) return {};
  return std::unexpected(errors::kWifiPassPhrase.Err(errors::Kind::Invalid));
}

// Deleting by fixed names also clears the old connection when the security type changes. Unlike
// ApplyEth, no command brings the new one up; joining is left to NetworkManager's autoconnect,
// which is on by default.
void ApplyWifi(const std::string& nmcli, const Wifi& w, std::optional<std::int64_t> prefix) {
  // Both kinds go, so the station never holds two Wi-Fi connections of its own.
  RemoveNetworkSettings(nmcli, kWifiPskConnection);
  RemoveNetworkSettings(nmcli, kWifiEntConnection);
  (void)support::ExecuteCommand(wifiAddCommand(nmcli, w, prefix));
  (void)support::ExecuteCommand("sync");
}

}  // namespace apiserver::network
