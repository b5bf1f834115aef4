#include "domain/network/common.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

using namespace apiserver;

namespace {

std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    auto nl = text.find('\n', start);
    out.emplace_back(text.substr(start, nl - start));
    if (nl == std::string_view::npos) return out;
    start = nl + 1;
  }
}

TEST(Mask, Digit2maskWritesThePrefixAsDottedBytes) {
  struct Case {
    std::int64_t prefix;
    std::string mask;
  } cases[] = {
      {0, "0.0.0.0"},          {1, "128.0.0.0"}, {8, "255.0.0.0"}, {24, "255.255.255.0"}, {31, "255.255.255.254"},
      {32, "255.255.255.255"}, {33, "0.0.0.0"},  {-1, "0.0.0.0"},  {64, "0.0.0.0"},       {-64, "0.0.0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    EXPECT_EQ(network::PrefixToMask(c.prefix), c.mask);
  }
}

TEST(Mask, Mask2digitCountsTheOneBits) {
  struct Case {
    std::string mask;
    std::int64_t prefix;  // -1: no prefix
  } cases[] = {
      {"255.255.255.0", 24},
      {"255.255.0.0", 16},
      {"255.0.255.0", 16},
      {"255.255.255.255", 32},
      {"0.0.0.0", 0},
      {"255.255.255.252", 30},
      {"", -1},
      {"255.x.0.0", -1},
      {"255..0.0", -1},
      {"::ffff:255.255.255.0", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask);
    auto got = network::MaskToPrefix(c.mask);
    if (c.prefix < 0) {
      EXPECT_FALSE(got);
    } else {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, c.prefix);
    }
  }
}

TEST(Mask, GetIPnMaskSplitsAddressAndPrefix) {
  struct Case {
    std::string text, ip, mask;
  } cases[] = {
      {"10.0.0.5/8", "10.0.0.5", "255.0.0.0"},
      {"192.168.1.20/24", "192.168.1.20", "255.255.255.0"},
      {" 192.168.1.20/24\n", "192.168.1.20", "255.255.255.0"},
      {"192.168.1.20", "", ""},
      {"", "", ""},
      {"192.168.1.20/x", "192.168.1.20", "0.0.0.0"},  // a prefix that does not parse counts as 0
      {"192.168.1.20/40", "192.168.1.20", "0.0.0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto a = network::GetIpAndMask(c.text);
    EXPECT_EQ(a.ip, c.ip);
    EXPECT_EQ(a.mask, c.mask);
  }
}

TEST(Parse, IntTakesASignAndDigitsOnly) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> value;
  } cases[] = {
      {"0", 0},
      {"+7", 7},
      {"-7", -7},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = network::ParseInt(c.text);
    ASSERT_EQ(got.has_value(), c.value.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.value);
    }
  }
  EXPECT_EQ(network::ToUint64("x"), 0);
}

constexpr std::string_view kIpAddressShow =
    "2: eth0: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 qdisc mq state UP group default qlen 1000\n"
    "    link/ether dc:a6:32:01:02:03 brd ff:ff:ff:ff:ff:ff\n"
    "    inet 192.168.1.20/24 brd 192.168.1.255 scope global dynamic noprefixroute eth0\n"
    "       valid_lft 86013sec preferred_lft 86013sec\n"
    "    inet6 fe80::dea6:32ff:fe01:203/64 scope link \n"
    "       valid_lft forever preferred_lft forever\n";

TEST(Parse, IpAddressShow) {
  struct Case {
    std::string what, output, ip, mask, mac;
  } cases[] = {
      {"one address", std::string(kIpAddressShow), "192.168.1.20", "255.255.255.0", "dc:a6:32:01:02:03"},
      {"the last of two inet lines", std::string(kIpAddressShow) + "    inet 10.0.0.5/8 scope global secondary eth0\n",
       "10.0.0.5", "255.0.0.0", "dc:a6:32:01:02:03"},
      {"link-local",
       "3: wlan0: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500\n"
       "    link/ether b8:27:eb:00:00:01 brd ff:ff:ff:ff:ff:ff\n"
       "    inet 169.254.10.20/16 brd 169.254.255.255 scope link wlan0\n",
       "169.254.10.20", "255.255.0.0", "b8:27:eb:00:00:01"},
      {"no address",
       "3: wlan0: <NO-CARRIER,BROADCAST,MULTICAST,UP> mtu 1500 state DOWN\n"
       "    link/ether b8:27:eb:00:00:01 brd ff:ff:ff:ff:ff:ff\n",
       "", "", "b8:27:eb:00:00:01"},
      {"fewer than three lines", "3: wlan0: <BROADCAST> mtu 1500\n", "", "", ""},
      // A tab, or a fifth blank, moves the keyword out of the fifth field.
      {"not indented by four blanks",
       "2: eth0: <UP>\n\tlink/ether dc:a6:32:01:02:03 brd ff\n     inet 192.168.1.20/24 brd x\n", "", "", ""},
      {"keywords as the last field", "2: eth0: <UP>\n    link/ether\n    inet\n", "", "", ""},
      {"a bare keyword clears what came before", std::string(kIpAddressShow) + "    inet\n", "", "",
       "dc:a6:32:01:02:03"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto a = network::ParseIpAddressShow(lines(c.output));
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.ip, c.ip);
    EXPECT_EQ(a.mask, c.mask);
    EXPECT_EQ(a.mac, c.mac);
  }
}

TEST(Parse, RouteGatewayIsTheTenthFieldOfTheFirstDefaultRoute) {
  constexpr std::string_view kHeader =
      "Kernel IP routing table\n"
      "Destination     Gateway         Genmask         Flags Metric Ref    Use Iface\n";
  struct Case {
    std::string what, output, gateway;
  } cases[] = {
      {"default route",
       std::string(kHeader) + "0.0.0.0         192.168.1.1     0.0.0.0         UG    100    0        0 eth0\n"
                              "192.168.1.0     0.0.0.0         255.255.255.0   U     100    0        0 eth0\n",
       "192.168.1.1"},
      {"the first of two default routes",
       std::string(kHeader) + "0.0.0.0         10.0.0.1        0.0.0.0         UG    600    0        0 wlan0\n"
                              "0.0.0.0         192.168.1.1     0.0.0.0         UG    100    0        0 eth0\n",
       "10.0.0.1"},
      {"no default route",
       std::string(kHeader) + "192.168.1.0     0.0.0.0         255.255.255.0   U     100    0        0 eth0\n", ""},
      {"a short default line", std::string(kHeader) + "0.0.0.0 192.168.1.1\n", ""},
      {"one line", "0.0.0.0         192.168.1.1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(network::ParseRouteGateway(lines(c.output)), c.gateway);
  }
}

TEST(Parse, NameServerIsTheSecondFieldOfTheFirstNameserverLine) {
  struct Case {
    std::string what, output, dns;
  } cases[] = {
      {"generated file", "# Generated by NetworkManager\nsearch lan\nnameserver 192.168.1.1\nnameserver 8.8.8.8\n",
       "192.168.1.1"},
      {"a tab is not a separator", "nameserver\t1.1.1.1\nnameserver 8.8.8.8\n", "8.8.8.8"},
      {"two blanks give an empty field", "nameserver  1.1.1.1\nnameserver 8.8.8.8\n", ""},
      {"nameserver alone", "nameserver\n", ""},
      {"none", "# nothing here\nsearch lan\n", ""},
      {"one line", "nameserver 1.1.1.1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(network::ParseNameServer(lines(c.output)), c.dns);
  }
}

TEST(LinkUsable, NeedsEveryValueAndARoutableAddress) {
  network::CommonInfo up{.ip = "192.168.1.20", .mask = "255.255.255.0", .gateway = "192.168.1.1", .dns = "192.168.1.1"};
  struct Case {
    std::string what;
    void (*change)(network::CommonInfo&);
    bool usable;
  } cases[] = {
      {"all there", [](network::CommonInfo&) {}, true},
      {"link-local", [](network::CommonInfo& i) { i.ip = "169.254.10.20"; }, false},
      {"169.25 is routable", [](network::CommonInfo& i) { i.ip = "169.25.10.20"; }, true},
      {"no gateway", [](network::CommonInfo& i) { i.gateway.clear(); }, false},
      {"no name server", [](network::CommonInfo& i) { i.dns.clear(); }, false},
      {"no mask", [](network::CommonInfo& i) { i.mask.clear(); }, false},
      {"no address", [](network::CommonInfo& i) { i.ip.clear(); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    network::CommonInfo info = up;
    c.change(info);
    EXPECT_EQ(network::IsLinkUsable(info), c.usable);
  }
}

}  // namespace
