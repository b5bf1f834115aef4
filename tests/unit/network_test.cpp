#include "domain/network/mode.h"
#include "domain/network/wifi.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace apiserver;

namespace {

using network::Network;
using ::testing::HasSubstr;

TEST(IsIpIncorrect, AcceptsOnlyFourDecimalPartsInRange) {
  struct Case {
    std::string text;
    bool incorrect;
  } cases[] = {
      {"1.2.3.4", false},
      {"0.0.0.0", false},
      {"255.255.255.255", false},
      // The part parser takes a sign and leading zeros, as the stored records were checked.
      {"+1.2.3.4", false},
      {"001.002.003.004", false},
      {"-0.1.2.3", false},
      {"1.2.3", true},
      {"1.2.3.4.5", true},
      {"256.1.1.1", true},
      {"-1.2.3.4", true},
      {"a.b.c.d", true},
      {"1..2.3", true},
      {"", true},
      {" 1.2.3.4", true},
      {"1.2.3.4 ", true},
      {"1.2.3.+", true},
      {"99999999999999999999.1.1.1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(network::IsIpIncorrect(c.text), c.incorrect);
  }
}

TEST(IsIpIncorrect, LogsItsVerdictAndEachPartThatDoesNotParse) {
  ::testing::internal::CaptureStderr();
  network::IsIpIncorrect("1.x.3.4");
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, HasSubstr("Ip address has wrong notation : parsing \"x\": invalid syntax"));
  EXPECT_THAT(log, HasSubstr("isIpIncorrect: true"));
}

Network valid() {
  return Network{.ETHERNET = true,
                 .IPADDRESS = "192.168.1.50",
                 .IPMASK = "255.255.255.0",
                 .IPGATEWAY = "192.168.1.1",
                 .DNSSERVER1 = "8.8.8.8",
                 .DNSSERVER2 = "8.8.4.4"};
}

TEST(CheckCorrectnesOfWorkMode, WantsExactlyOneMode) {
  struct Case {
    bool eth, wifi, spot, ok;
  } cases[] = {
      {true, false, false, true}, {false, true, false, true}, {false, false, true, true}, {false, false, false, false},
      {true, true, false, false}, {true, false, true, false}, {false, true, true, false}, {true, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.eth << c.wifi << c.spot);
    Network n = valid();
    n.ETHERNET = c.eth;
    n.WIFICLIENT = c.wifi;
    n.SPOT = c.spot;
    auto st = network::CheckCorrectnesOfWorkMode(n);
    EXPECT_EQ(st.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(st.error().text, "You should setup the mode: ehternet, wificlient or hotspot");
    }
  }
}

TEST(CheckCorrectnessOfNetworkConfiguration, ReportsTheFirstBadAddressInFormOrder) {
  struct Case {
    std::string what;
    void (*spoil)(Network&);
    std::string error;
  } cases[] = {
      {"all well", [](Network&) {}, ""},
      {"dns1", [](Network& n) { n.DNSSERVER1 = "8.8.8"; }, "Dns servser address is incorrect"},
      {"dns2", [](Network& n) { n.DNSSERVER2 = ""; }, "Dns servser address is incorrect"},
      {"ip", [](Network& n) { n.IPADDRESS = "192.168.1.300"; }, "IP address is incorrect"},
      {"gateway", [](Network& n) { n.IPGATEWAY = "x"; }, "Getaway adress is incorrect"},
      {"mask", [](Network& n) { n.IPMASK = "255.255.255"; }, "Mask is incorrect"},
      // Only well-formed, not contiguous.
      {"odd mask", [](Network& n) { n.IPMASK = "255.0.255.0"; }, ""},
      {"ip before gateway", [](Network& n) { n.IPADDRESS = n.IPGATEWAY = ""; }, "IP address is incorrect"},
      {"all empty", [](Network& n) { n = Network{.DHCP = true, .SPOT = true}; }, "Dns servser address is incorrect"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Network n = valid();
    c.spoil(n);
    auto st = network::CheckCorrectnessOfNetworkConfiguration(n);
    if (c.error.empty()) {
      EXPECT_TRUE(st);
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().text, c.error);
    }
  }
}

TEST(CheckPassPhrase, WpaPskTakesEightToSixtyThreePrintableCharactersOrSixtyFourHexDigits) {
  const std::string hex64(64, 'a');
  struct Case {
    const char* what;
    std::string pass;
    std::string security;
    bool accepted;
  } cases[] = {
      {"empty stays allowed", "", "", true},
      {"seven", "1234567", "", false},
      {"eight", "12345678", "", true},
      {"sixty-three", std::string(63, 'x'), "", true},
      {"sixty-four, not all hex", std::string(63, 'a') + "g", "", false},
      {"sixty-four hex digits", hex64, "", true},
      {"sixty-four hex digits, capitals", std::string(64, 'F'), "", true},
      {"sixty-five hex digits", hex64 + "a", "", false},
      {"blanks and punctuation are printable", "a b\"c'd $~", "", true},
      {"a tab is not printable", "1234\t5678", "", false},
      {"non-ASCII is refused", "пароль123", "", false},
      {"any other security word is WPA-PSK", "short", "wpa-ent", false},
      {"enterprise passwords have no such rule", "pw", "WPA-ENT", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    network::Wifi w;
    w.WifiPass = c.pass;
    w.WifiSecurityType = c.security;
    auto st = network::CheckPassPhrase(w);
    EXPECT_EQ(st.has_value(), c.accepted);
    if (!st) {
      EXPECT_EQ(st.error().text, "the Wi-Fi pass phrase must be 8 to 63 characters or 64 hex digits");
      EXPECT_EQ(st.error().kind, errors::Kind::Invalid);
    }
  }
}

}  // namespace
