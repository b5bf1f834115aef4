/*
 * Fills an Eth record from the live state of eth0, logs such records, and turns them into nmcli
 * argument lists that replace the station's wired connection. ApplyEth takes the prefix that
 * PrefixFor works out; its absence, not IsDHCP, makes the add command ask for automatic addresses.
 * Command results are dropped, so ApplyEth has nothing to report to its caller, and both checks
 * have to be called before it.
 */
#include "domain/network/eth.h"

#include "base/errors/check.h"
#include "base/logging/log.h"
#include "base/record/validate.h"
#include "domain/network/common.h"

namespace apiserver::network {

void BasicPrintLog(const Eth& e) {
  logging::Println("|ip=", e.Ip);
  logging::Println("|mask=", e.Mask);
  logging::Println("|gateway=", e.Gateway);
  logging::Println("|dns=", e.Dns);
  logging::Println("|isDHCPOn=", e.IsDHCP);
  logging::Println("|status=", e.InterfaceIsUp);
}

void PrintToLog(const Eth& e, std::string_view description) {
  logging::Println("|-------------------" + std::string(description) + "---------------------");
  BasicPrintLog(e);
  logging::Println("|----------------------------------------");
}

// ID stays 0, since the record describes the live interface and not a stored row.
Eth CollectEthInfo(db::Pool& pool) {
  CommonInfo info = CollectCommonInfo(pool, "eth0", false);
  return Eth{
      .Ip = std::move(info.ip),
      .Mask = std::move(info.mask),
      .Mac = std::move(info.mac),
      .Gateway = std::move(info.gateway),
      .Dns = std::move(info.dns),
      .IsDHCP = info.isDHCP,
      .InterfaceIsUp = info.interfaceIsUp,
  };
}

// Needs the "--" to be in the list already, as the settings are added at its very end. A prefix of
// 24 puts "/24" after the address, the form ipv4.address takes.
void AppendFixedAddress(std::vector<support::Arg>& command, const Eth& e, std::int64_t prefix) {
  // clang-format off
  command.insert(command.end(), {"ipv4.method", "manual",
                                 "ipv4.address", e.Ip + "/" + std::to_string(prefix),
                                 "ipv4.dns", e.Dns,
                                 "ipv4.gateway", e.Gateway});
  // clang-format on
}

namespace {

std::vector<support::Arg> deleteConnectionCommand(std::string_view nmcli, std::string_view name) {
  return {nmcli, "connection", "delete", name};
}

std::vector<support::Arg> ethAddCommand(std::string_view nmcli, const Eth& e, std::optional<std::int64_t> prefix) {
  std::vector<support::Arg> command{nmcli,      "con",          "add",    "type", "ethernet",
                                    "con-name", kEthConnection, "ifname", "eth0", "--"};
  // With no prefix, the address, DNS and gateway held in e are ignored.
  if (!prefix) {
    command.insert(command.end(), {"ipv4.method", "auto"});
    return command;
  }
  AppendFixedAddress(command, e, *prefix);
  return command;
}

std::vector<support::Arg> ethUpCommand(std::string_view nmcli) { return {nmcli, "connection", "up", kEthConnection}; }

}  // namespace

void RemoveNetworkSettings(const std::string& nmcli, std::string_view name) {
  (void)support::ExecuteCommand(deleteConnectionCommand(nmcli, name));
}

errors::Result<std::optional<std::int64_t>> PrefixFor(const Eth& e) {
  // DHCP is a success holding an empty optional, so callers must tell it apart from an error; the
  // mask is not looked at.
  if (e.IsDHCP) return std::nullopt;
  auto digits = MaskToPrefix(e.Mask);
  if (digits) return *digits;
  // The detailed cause goes to the log only, as the returned error carries a fixed text.
  logging::Println("failed at mask2digit:", digits.error().text);
  return errors::Fail("Mask is incorrect", errors::Kind::Invalid);
}

errors::Status CheckFixedAddress(const Eth& e, std::string_view path) {
  // Tests only that the address is present, not its notation.
  if (e.IsDHCP || !e.Ip.empty()) return {};
  return errors::Fail(record::FailureLine(path, "Ip", "required"), errors::Kind::Invalid);
}

void ApplyEth(const std::string& nmcli, const Eth& e, std::optional<std::int64_t> prefix) {
  // The deletion comes first because NetworkManager accepts several connections of the same name,
  // and a bare add would leave the old one beside the new.
  RemoveNetworkSettings(nmcli, kEthConnection);
  (void)support::ExecuteCommand(ethAddCommand(nmcli, e, prefix));
  (void)support::ExecuteCommand(ethUpCommand(nmcli));
  (void)support::ExecuteCommand("sync");
}

}  // namespace apiserver::network
