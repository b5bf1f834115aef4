#include "webserver/guard.h"

#include "webserver/limits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using webserver::Method;
using webserver::RequestFacts;
using webserver::StationPin;

TEST(Guard, HostNamesTheStationOrNot) {
  const std::vector<std::string> extra{"scale.warehouse.lan", "Dock7."};
  struct Case {
    std::string host;
    bool own;
  } cases[] = {
      {"127.0.0.1", true},
      {"127.0.0.1:8080", true},
      {"192.168.10.20:80", true},
      {"[::1]", true},
      {"[::1]:8080", true},
      {"[fe80::1]:80", true},
      {"localhost", true},
      {"LOCALHOST:8080", true},
      {"localhost.", true},
      {"station-7", true},
      {"Station-7:8080", true},
      {"station-7.local", true},
      {"station-7.local.:80", true},
      {"scale.warehouse.lan", true},
      {"SCALE.warehouse.lan:8080", true},
      {"dock7", true},
      {"rebind.attacker.example", false},
      {"rebind.attacker.example:8080", false},
      {"localhost.attacker.example", false},
      {"station-7.attacker.example", false},
      {"station-7.localx", false},
      {"xstation-7.local", false},
      {"warehouse.lan", false},
      {"127.1", false},  // not a dotted quad: a name, and not ours
      {"::1", false},    // IPv6 only in brackets
      {"[::1", false},
      {"[::1]x", false},
      {"[not-v6]", false},
      {"127.0.0.1:99999", false},
      {"127.0.0.1:8o", false},
      {"", false},
      {":8080", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(webserver::IsOwnHost(c.host, "station-7", extra), c.own);
  }
  // Without a system name only addresses, localhost and the extra names pass.
  EXPECT_FALSE(webserver::IsOwnHost(".local", "", {}));
  EXPECT_FALSE(webserver::IsOwnHost("station-7", "", {}));
  EXPECT_TRUE(webserver::IsOwnHost("10.0.0.1", "", {}));
}

TEST(Guard, WhichRequestsAct) {
  struct Case {
    Method method;
    std::string path;
    bool acts;
  } cases[] = {
      {Method::Get, "/api/poweroff/", true},       {Method::Get, "/api/poweroff", true},
      {Method::Head, "/API/PowerOff/", true},  // HEAD runs the GET route
      {Method::Get, "/api/mesuretrigger", true},   {Method::Get, "/api/calibrationtrigger/", true},
      {Method::Get, "/api/mesure", false},         {Method::Get, "/api/configuration/", false},
      {Method::Options, "/api/poweroff/", false},  {Method::Options, "/api/configuration/", false},
      {Method::Post, "/api/configuration/", true}, {Method::Post, "/API/integration", true},
      {Method::Put, "/api/mesure/1", true},        {Method::Delete, "/api/mesure/1", true},
      {Method::Patch, "/api/anything", true},      {Method::Post, "/api", true},
      {Method::Post, "/index.html", false},        {Method::Post, "/apiary", false},
      {Method::Get, "/ws/notifier", false},        {Method::Get, "/api/poweroff/now", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(webserver::MethodName(c.method)) + " " + c.path);
    EXPECT_EQ(webserver::IsActing(c.method, c.path), c.acts);
  }
}

TEST(Guard, CrossSiteByEachHeader) {
  struct Case {
    std::string name;
    RequestFacts r;
    bool cross;
  } cases[] = {
      {"no headers: a script",
       {.method = Method::Post, .path = "/api/configuration/", .host = "127.0.0.1:8080"},
       false},
      {"fetch from the station's page",
       {.method = Method::Post,
        .path = "/api/configuration/",
        .host = "127.0.0.1:8080",
        .secFetchSite = "same-origin",
        .origin = "http://127.0.0.1:8080"},
       false},
      {"typed into the address bar",
       {.method = Method::Get, .path = "/api/poweroff/", .host = "127.0.0.1:8080", .secFetchSite = "none"},
       false},
      {"form from another site",
       {.method = Method::Post, .path = "/api/configuration/", .host = "127.0.0.1:8080", .secFetchSite = "cross-site"},
       true},
      {"form from a sibling name",
       {.method = Method::Post, .path = "/api/integration/", .host = "127.0.0.1:8080", .secFetchSite = "Same-Site"},
       true},
      {"Sec-Fetch-Site decides over a matching Origin",
       {.method = Method::Post,
        .path = "/api/net/eth",
        .host = "127.0.0.1:8080",
        .secFetchSite = "cross-site",
        .origin = "http://127.0.0.1:8080"},
       true},
      {"image from another site",
       {.method = Method::Get, .path = "/api/poweroff/", .host = "127.0.0.1:8080", .secFetchSite = "cross-site"},
       true},
      {"reading from another site is not acting",
       {.method = Method::Get, .path = "/api/mesure", .host = "127.0.0.1:8080", .secFetchSite = "cross-site"},
       false},
      {"preflight is not acting",
       {.method = Method::Options, .path = "/api/mesure", .host = "127.0.0.1:8080", .secFetchSite = "cross-site"},
       false},
      {"outside /api",
       {.method = Method::Post, .path = "/index.html", .host = "127.0.0.1:8080", .secFetchSite = "cross-site"},
       false},
      {"foreign Origin",
       {.method = Method::Post,
        .path = "/api/configuration/",
        .host = "127.0.0.1:8080",
        .origin = "http://evil.example"},
       true},
      {"Origin on another port",
       {.method = Method::Post,
        .path = "/api/configuration/",
        .host = "127.0.0.1:8080",
        .origin = "http://127.0.0.1:9090"},
       true},
      {"Origin with another scheme's port",
       {.method = Method::Post, .path = "/api/configuration/", .host = "127.0.0.1", .origin = "https://127.0.0.1"},
       true},
      {"opaque Origin",
       {.method = Method::Post, .path = "/api/configuration/", .host = "127.0.0.1:8080", .origin = "null"},
       true},
      {"Origin without a Host to match",
       {.method = Method::Post, .path = "/api/configuration/", .origin = "http://127.0.0.1:8080"},
       true},
      {"same Origin, default port",
       {.method = Method::Post, .path = "/api/configuration/", .host = "Station-7", .origin = "http://station-7"},
       false},
      {"same Origin, port given on one side only",
       {.method = Method::Delete, .path = "/api/mesure/3", .host = "10.0.0.5:80", .origin = "http://10.0.0.5"},
       false},
      {"same Origin, IPv6",
       {.method = Method::Put, .path = "/api/mesure/3", .host = "[::1]:8080", .origin = "http://[::1]:8080"},
       false},
      {"foreign Referer on an acting GET",
       {.method = Method::Get,
        .path = "/api/poweroff/",
        .host = "127.0.0.1:8080",
        .referer = "http://evil.example/page.html"},
       true},
      {"foreign Referer on an acting HEAD",
       {.method = Method::Head,
        .path = "/api/mesuretrigger",
        .host = "127.0.0.1:8080",
        .referer = "http://127.0.0.1:9090/"},
       true},
      {"own Referer on an acting GET",
       {.method = Method::Get,
        .path = "/api/calibrationtrigger",
        .host = "127.0.0.1:8080",
        .referer = "http://127.0.0.1:8080/#/settings/calibration"},
       false},
      {"broken Referer on an acting GET",
       {.method = Method::Get, .path = "/api/poweroff/", .host = "127.0.0.1:8080", .referer = "::::"},
       true},
      {"foreign Origin on an acting GET",
       {.method = Method::Get, .path = "/api/mesuretrigger", .host = "127.0.0.1:8080", .origin = "http://evil.example"},
       true},
      {"Referer alone is not asked of other methods",
       {.method = Method::Post,
        .path = "/api/configuration/",
        .host = "127.0.0.1:8080",
        .referer = "http://evil.example/"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(webserver::IsCrossSite(c.r), c.cross);
  }
}

TEST(Guard, CookieValue) {
  EXPECT_EQ(webserver::CookieValue("station_session=abc", "station_session"), "abc");
  EXPECT_EQ(webserver::CookieValue("a=1; station_session=abc ; b=2", "station_session"), "abc");
  EXPECT_EQ(webserver::CookieValue("xstation_session=abc; station_sessionx=d", "station_session"), "");
  EXPECT_EQ(webserver::CookieValue("", "station_session"), "");
  EXPECT_EQ(webserver::CookieValue("station_session", "station_session"), "");
}

TEST(Guard, WithoutAPinEverythingPasses) {
  StationPin pin("");
  auto now = StationPin::Clock::now();
  EXPECT_FALSE(pin.Enabled());
  EXPECT_TRUE(pin.Admits("", "", "10.0.0.9", now));
  EXPECT_EQ(pin.Open("anything", "10.0.0.9", now).kind, StationPin::Outcome::Kind::NotNeeded);
}

TEST(Guard, PinInTheHeaderOrASession) {
  StationPin pin("2468");
  auto now = StationPin::Clock::now();
  EXPECT_TRUE(pin.Admits("2468", "", "10.0.0.1", now));
  EXPECT_FALSE(pin.Admits("", "", "10.0.0.1", now));
  EXPECT_FALSE(pin.Admits("24680", "", "10.0.0.2", now));
  EXPECT_FALSE(pin.Admits("", "not-a-session", "10.0.0.3", now));

  auto opened = pin.Open("2468", "10.0.0.4", now);
  ASSERT_EQ(opened.kind, StationPin::Outcome::Kind::Opened);
  EXPECT_EQ(opened.token.size(), 64u);
  EXPECT_EQ(opened.token.find("2468"), std::string::npos);
  EXPECT_TRUE(pin.Admits("", opened.token, "10.0.0.5", now + 1h)) << "the session, not the address, counts";
  EXPECT_NE(pin.Open("2468", "10.0.0.4", now).token, opened.token) << "each session a token of its own";

  // A session left unused ends; one in use goes on.
  EXPECT_TRUE(pin.Admits("", opened.token, "10.0.0.5", now + webserver::kSessionIdle));
  EXPECT_FALSE(pin.Admits("", opened.token, "10.0.0.5", now + 2 * webserver::kSessionIdle + 1s));
}

TEST(Guard, WrongPinsLockTheAddressOutLongerEachTime) {
  StationPin pin("2468");
  auto now = StationPin::Clock::now();
  using Kind = StationPin::Outcome::Kind;

  auto first = pin.Open("1111", "10.0.0.7", now);
  EXPECT_EQ(first.kind, Kind::Wrong);
  EXPECT_EQ(first.wait, webserver::kPinFirstDelay);
  // Locked out: even the right PIN is not compared, from that address.
  auto during = pin.Open("2468", "10.0.0.7", now + 500ms);
  EXPECT_EQ(during.kind, Kind::Wrong);
  EXPECT_EQ(during.wait, 500ms);
  EXPECT_FALSE(pin.Admits("2468", "", "10.0.0.7", now + 500ms));
  EXPECT_EQ(pin.Open("2468", "10.0.0.8", now + 500ms).kind, Kind::Opened) << "other addresses are not held";

  auto t = now + webserver::kPinFirstDelay;
  std::chrono::milliseconds expected = webserver::kPinFirstDelay;
  for (int i = 0; i < 8; ++i) {
    expected = std::min<std::chrono::milliseconds>(expected * 2, webserver::kPinLastDelay);
    auto wrong = pin.Open("1111", "10.0.0.7", t);
    ASSERT_EQ(wrong.kind, Kind::Wrong);
    EXPECT_EQ(wrong.wait, expected) << "wrong PIN " << i + 2;
    t += wrong.wait;
  }
  // A wrong PIN in the header counts too.
  EXPECT_FALSE(pin.Admits("9999", "", "10.0.0.7", t));
  t += webserver::kPinLastDelay;
  // The right one resets the count.
  EXPECT_EQ(pin.Open("2468", "10.0.0.7", t).kind, Kind::Opened);
  EXPECT_EQ(pin.Open("1111", "10.0.0.7", t).wait, webserver::kPinFirstDelay);
}

TEST(Guard, ChecksInOrderHostCrossSitePin) {
  webserver::Guard guard("station-7", {}, "2468");
  auto status = [&](RequestFacts r) {
    auto refusal = guard.Check(r, "10.0.0.1");
    return refusal ? refusal->status : 0u;
  };
  EXPECT_EQ(status({.method = Method::Get, .path = "/", .host = "rebind.attacker.example"}), 421u);
  EXPECT_EQ(status({.method = Method::Get, .path = "/ws/notifier", .host = "rebind.attacker.example:8080"}), 421u);
  EXPECT_EQ(status({.method = Method::Get, .path = "/", .host = ""}), 421u);
  EXPECT_EQ(status({.method = Method::Get, .path = "/"}), 0u) << "no Host header at all: HTTP/1.0";
  EXPECT_EQ(status({.method = Method::Post,
                    .path = "/api/configuration/",
                    .host = "127.0.0.1",
                    .secFetchSite = "cross-site",
                    .pin = "2468"}),
            403u);
  EXPECT_EQ(status({.method = Method::Post, .path = "/api/configuration/", .host = "127.0.0.1"}), 401u);
  EXPECT_EQ(status({.method = Method::Post, .path = "/api/configuration/", .host = "127.0.0.1", .pin = "2468"}), 0u);
  EXPECT_EQ(status({.method = Method::Get, .path = "/api/configuration/", .host = "127.0.0.1"}), 0u);
  EXPECT_EQ(status({.method = Method::Post, .path = "/api/session", .host = "127.0.0.1"}), 0u)
      << "the PIN is given there";
  EXPECT_EQ(
      status({.method = Method::Post, .path = "/api/session/", .host = "127.0.0.1", .secFetchSite = "cross-site"}),
      403u);

  webserver::Guard open("station-7", {}, "");
  EXPECT_FALSE(open.Check({.method = Method::Post, .path = "/api/configuration/", .host = "127.0.0.1"}, "10.0.0.1"));
}

}  // namespace
