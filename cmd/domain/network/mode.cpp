/*
 * Checks the stored choice of network mode, saves it and reads it back, without running any
 * network command. SetupNetwork ties the steps together: mode check, address check, password
 * substitution, removal of the oldest row, insertion and a final read. Both checks come first, so
 * a refused record leaves the table as it was.
 */
#include "domain/network/mode.h"

#include "base/errors/check.h"
#include "base/logging/log.h"
#include "base/support/support.h"
#include "domain/network/common.h"
#include "store/db/store.h"

#include <array>
#include <utility>

namespace apiserver::network {

// No mode flag is set here, so the first-run record leaves the choice of mode open.
Network ReturnDefaultNetworkSettings(const std::string& wifiPass) {
  return Network{
      .DHCP = true,
      .WIFISSID = "test-ssid",
      .WIFIPASSWD = wifiPass,
      .IPADDRESS = "192.168.1.1",
      .IPMASK = "255.255.255.0",
      .IPGATEWAY = "192.168.1.255",
      .DNSSERVER1 = "192.168.1.1",
      .DNSSERVER2 = "192.168.1.2",
  };
}

errors::Status CheckCorrectnesOfWorkMode(const Network& n) {
  logging::Println("CheckCorrectnesOfWorkMode");
  // Summing the flags refuses none and several alike: WIFICLIENT together with SPOT gives 2. DHCP
  // is not a mode and does not count.
  int modes = int(n.ETHERNET) + int(n.WIFICLIENT) + int(n.SPOT);
  if (modes == 1) return {};
  return errors::Fail("You should setup the mode: ehternet, wificlient or hotspot", errors::Kind::Invalid);
}

bool IsIpIncorrect(std::string_view text) {
  static constexpr errors::DictionaryErr kWrongNotation{"Ip address has wrong notation"};
  std::size_t parts = 0;
  bool allRight = true;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    ++parts;
    // For the last part dot is npos, and the huge length that results makes substr take the rest
    // of the text. A trailing dot leaves start equal to the size, which substr still accepts and
    // answers with an empty part.
    auto value = network::ParseInt(text.substr(start, dot - start));
    errors::CheckError(value, kWrongNotation);
    // A bad part does not end the loop, so the remaining parts are still parsed and counted.
    if (!value || *value < 0 || *value > 255) allRight = false;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  bool incorrect = parts != 4 || !allRight;
  logging::Println(incorrect ? "isIpIncorrect: true" : "isIpIncorrect: false");
  return incorrect;
}

errors::Status CheckCorrectnessOfNetworkConfiguration(const Network& n) {
  logging::Println("CheckCorrectnessOfNetworkConfiguration");
  if (IsIpIncorrect(n.DNSSERVER1)) {
    logging::Println("Wrong");
    return errors::Fail("Dns servser address is incorrect", errors::Kind::Invalid);
  }
  const std::array<std::pair<const std::string*, std::string_view>, 4> rest{{
      {&n.DNSSERVER2, "Dns servser address is incorrect"},
      {&n.IPADDRESS, "IP address is incorrect"},
      {&n.IPGATEWAY, "Getaway adress is incorrect"},
      {&n.IPMASK, "Mask is incorrect"},
  }};
  // Stops at the first bad text, so the order of the array decides which message the user sees.
  for (const auto& [text, error] : rest)
    if (IsIpIncorrect(*text)) return errors::Fail(std::string(error), errors::Kind::Invalid);
  return {};
}

errors::Result<Network> GetNetworkConfiguration(db::Pool& pool) {
  auto last = db::Last<Network>(pool);
  errors::CheckError(last, errors::kUnableToGetDataFromDb);
  return last;
}

errors::Result<Network> SetupNetwork(db::Pool& pool, Network n) {
  if (auto st = CheckCorrectnesOfWorkMode(n); !st) return std::unexpected(st.error());
  if (auto st = CheckCorrectnessOfNetworkConfiguration(n); !st) return std::unexpected(st.error());
  // The mask means the password was left unchanged. The stored one comes from the newest row, so
  // it has to be read before db::Create makes n the newest. A failed read counts as an empty
  // stored password.
  if (n.WIFIPASSWD == support::kMaskedPassword) {
    auto stored = GetNetworkConfiguration(pool);
    support::KeepStoredPassword(n.WIFIPASSWD, stored ? stored->WIFIPASSWD : std::string());
  }
  // Only the two newest records are kept; the oldest goes before the new one
  // comes, so a body repeating the oldest's ID still lands.
  if (db::IsAmountRecordsMoreThanNumber<Network>(pool, 1)) {
    // One row at most goes per save, so two rows stay two.
    auto oldest = db::First<Network>(pool);
    errors::Status deleted;
    if (!oldest) {
      deleted = std::unexpected(oldest.error());
    } else if (auto d = db::DeleteById<Network>(pool, oldest->ID); !d) {
      deleted = std::unexpected(d.error());
    }
    // A failed deletion does not stop the save; the new row is still inserted and the table may
    // then hold one more.
    if (!deleted) errors::CheckError(&deleted.error(), errors::kUnableToDeleteOldestRecord);
  }
  if (auto st = db::Create(pool, n); !st) return std::unexpected(st.error());
  // Read again so that the caller gets the row as the database holds it, not the record it passed
  // in.
  auto newest = GetNetworkConfiguration(pool);
  if (!newest) return std::unexpected(newest.error());
  return *newest;
}

}  // namespace apiserver::network
