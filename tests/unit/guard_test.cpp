#include "api/guard.h"

#include "http/limits.h"
#include "http/router.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace apiserver;

namespace {

using namespace std::chrono_literals;
using api::RequestFacts;
using api::StationPin;
using http::Method;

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
    EXPECT_EQ(api::IsOwnHost(c.host, "station-7", extra), c.own);
  }
  // Without a system name only addresses, localhost and the extra names pass.
  EXPECT_FALSE(api::IsOwnHost(".local", "", {}));
  EXPECT_FALSE(api::IsOwnHost("station-7", "", {}));
  EXPECT_TRUE(api::IsOwnHost("10.0.0.1", "", {}));
}

// The route that answers decides whether a request acts: a GET only when its
// route says so, every other method always; a request no route answers acts
// on nothing.
http::Router actingTable() {
  http::Router r;
  auto none = [](http::Context&) {};
  r.Get("/api/mesure/:id?", none);
  r.Put("/api/mesure/:id", none);
  r.Delete("/api/mesure/:id", none);
  r.Get("/api/poweroff/", none, http::Acts::Yes);
  r.Get("/api/configuration/", none);
  r.Post("/api/configuration/", none);
  r.Post("/api/integration/", none);
  r.Get("/api/newtrigger", none, http::Acts::Yes);  // known to no list in the guard
  r.Static("/public", "./no-such-public");
  r.WebSocket("/ws/notifier", {});
  r.Static("/", "./no-such-www");
  return r;
}

TEST(Guard, WhichRequestsActIsTheRoutesWord) {
  const auto table = actingTable();
  struct Case {
    Method method;
    std::string path;
    bool acts;
  } cases[] = {
      {Method::Get, "/api/poweroff/", true},       {Method::Get, "/api/poweroff", true},
      {Method::Head, "/API/PowerOff/", true},  // HEAD runs the GET route
      {Method::Get, "/api/newtrigger/", true},     {Method::Get, "/api/mesure", false},
      {Method::Get, "/api/configuration/", false}, {Method::Options, "/api/poweroff/", false},
      {Method::Post, "/api/configuration/", true}, {Method::Post, "/API/integration", true},
      {Method::Put, "/api/mesure/1", true},        {Method::Delete, "/api/mesure/1", true},
      {Method::Patch, "/api/anything", false},     {Method::Post, "/index.html", false},
      {Method::Get, "/ws/notifier", false},        {Method::Get, "/api/poweroff/now", false},
      {Method::Get, "/public/x.png", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(http::MethodName(c.method)) + " " + c.path);
    EXPECT_EQ(http::ActsOn(table.Match(c.method, c.path)), c.acts);
  }
}

// A GET route registered as acting is guarded like the others: from another
// site it is refused, and with a PIN set it needs the PIN.
TEST(Guard, ANewActingGetRouteIsGuardedFromItsRegistration) {
  const auto table = actingTable();
  api::Guard guard("station-7", {}, "2468");
  auto status = [&](std::string_view path, std::vector<std::pair<std::string, std::string>> fields) {
    fields.emplace_back("Host", "127.0.0.1");
    http::RequestHead head{
        .method = Method::Get,
        .path = path,
        .acts = http::ActsOn(table.Match(Method::Get, path)),
        .peer = "10.0.0.9",
        .field = [&fields](std::string_view name) -> std::optional<std::string_view> {
          for (const auto& [k, v] : fields)
            if (k == name) return v;
          return std::nullopt;
        },
    };
    auto refusal = guard.Check(api::FactsOf(head), head.peer);
    return refusal ? refusal->status : 0u;
  };
  EXPECT_EQ(status("/api/newtrigger", {}), 401u);
  EXPECT_EQ(status("/api/newtrigger", {{"X-Station-Pin", "2468"}}), 0u);
  EXPECT_EQ(status("/api/newtrigger", {{"X-Station-Pin", "2468"}, {"Referer", "http://evil.example/"}}), 403u);
  EXPECT_EQ(status("/api/mesure", {{"Referer", "http://evil.example/"}}), 0u) << "reading acts on nothing";
}

TEST(Guard, CrossSiteByEachHeader) {
  struct Case {
    std::string name;
    RequestFacts r;
    bool cross;
  } cases[] = {
      {"no headers: a script",
       {.method = Method::Post, .path = "/api/configuration/", .acts = true, .host = "127.0.0.1:8080"},
       false},
      {"fetch from the station's page",
       {.method = Method::Post,
        .path = "/api/configuration/",
        .acts = true,
        .host = "127.0.0.1:8080",
        .secFetchSite = "same-origin",
        .origin = "http://127.0.0.1:8080"},
       false},
      {"typed into the address bar",
       {.method = Method::Get,
        .path = "/api/poweroff/",
        .acts = true,
        .host = "127.0.0.1:8080",
        .secFetchSite = "none"},
       false},
      {"form from another site",
       {.method = Method::Post,
        .path = "/api/configuration/",
        .acts = true,
        .host = "127.0.0.1:8080",
        .secFetchSite = "cross-site"},
       true},
      {"form from a sibling name",
       {.method = Method::Post,
        .path = "/api/integration/",
        .acts = true,
        .host = "127.0.0.1:8080",
        .secFetchSite = "Same-Site"},
       true},
      {"Sec-Fetch-Site decides over a matching Origin",
       {.method = Method::Post,
        .path = "/api/net/eth",
        .acts = true,
        .host = "127.0.0.1:8080",
        .secFetchSite = "cross-site",
        .origin = "http://127.0.0.1:8080"},
       true},
      {"image from another site",
       {.method = Method::Get,
        .path = "/api/poweroff/",
        .acts = true,
        .host = "127.0.0.1:8080",
        .secFetchSite = "cross-site"},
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
        .acts = true,
        .host = "127.0.0.1:8080",
        .origin = "http://evil.example"},
       true},
      {"Origin on another port",
       {.method = Method::Post,
        .path = "/api/configuration/",
        .acts = true,
        .host = "127.0.0.1:8080",
        .origin = "http://127.0.0.1:9090"},
       true},
      {"Origin with another scheme's port",
       {.method = Method::Post,
        .path = "/api/configuration/",
        .acts = true,
        .host = "127.0.0.1",
        .origin = "https://127.0.0.1"},
       true},
      {"opaque Origin",
       {.method = Method::Post,
        .path = "/api/configuration/",
        .acts = true,
        .host = "127.0.0.1:8080",
        .origin = "null"},
       true},
      {"Origin without a Host to match",
       {.method = Method::Post, .path = "/api/configuration/", .acts = true, .origin = "http://127.0.0.1:8080"},
       true},
      {"same Origin, default port",
       {.method = Method::Post,
        .path = "/api/configuration/",
        .acts = true,
        .host = "Station-7",
        .origin = "http://station-7"},
       false},
      {"same Origin, port given on one side only",
       {.method = Method::Delete,
        .path = "/api/mesure/3",
        .acts = true,
        .host = "10.0.0.5:80",
        .origin = "http://10.0.0.5"},
       false},
      {"same Origin, IPv6",
       {.method = Method::Put,
        .path = "/api/mesure/3",
        .acts = true,
        .host = "[::1]:8080",
        .origin = "http://[::1]:8080"},
       false},
      {"foreign Referer on an acting GET",
       {.method = Method::Get,
        .path = "/api/poweroff/",
        .acts = true,
        .host = "127.0.0.1:8080",
        .referer = "http://evil.example/page.html"},
       true},
      {"foreign Referer on an acting HEAD",
       {.method = Method::Head,
        .path = "/api/mesuretrigger",
        .acts = true,
        .host = "127.0.0.1:8080",
        .referer = "http://127.0.0.1:9090/"},
       true},
      {"own Referer on an acting GET",
       {.method = Method::Get,
        .path = "/api/calibrationtrigger",
        .acts = true,
        .host = "127.0.0.1:8080",
        .referer = "http://127.0.0.1:8080/#/settings/calibration"},
       false},
      {"broken Referer on an acting GET",
       {.method = Method::Get, .path = "/api/poweroff/", .acts = true, .host = "127.0.0.1:8080", .referer = "::::"},
       true},
      {"foreign Origin on an acting GET",
       {.method = Method::Get,
        .path = "/api/mesuretrigger",
        .acts = true,
        .host = "127.0.0.1:8080",
        .origin = "http://evil.example"},
       true},
      {"Referer alone is not asked of other methods",
       {.method = Method::Post,
        .path = "/api/configuration/",
        .acts = true,
        .host = "127.0.0.1:8080",
        .referer = "http://evil.example/"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(api::IsCrossSite(c.r), c.cross);
  }
}

// A station reached as 127.0.0.1 (the shipped port 80, so no port in Host)
// and as 127.0.0.1:8080: only its own origin, exactly, is not another site.
TEST(Guard, LookAlikeOriginsAreOtherSites) {
  struct Case {
    std::string_view header;  // "Origin", or "Referer" on an acting GET
    std::string_view value;
    bool crossWithoutPort;  // Host: 127.0.0.1
    bool crossWithPort;     // Host: 127.0.0.1:8080
  };
  // clang-format off
  const Case cases[] = {
      {"Origin",  "http://127.0.0.1",                           false, true},
      {"Origin",  "http://127.0.0.1:80",                        false, true},
      {"Origin",  "http://127.0.0.1:8080",                      true,  false},
      {"Origin",  "HTTP://127.0.0.1:8080",                      true,  false},
      {"Origin",  "http://127.0.0.1.evil.example",              true,  true},
      {"Origin",  "http://127.0.0.1.evil.example:8080",         true,  true},
      {"Origin",  "http://127.0.0.1x",                          true,  true},
      {"Origin",  "http://127.0.0.1:8080x",                     true,  true},
      {"Origin",  "http://127.0.0.1/",                          true,  true},
      {"Origin",  "http://127.0.0.1:8080/",                     true,  true},
      {"Origin",  "http://127.0.0.1:8080:8080",                 true,  true},
      {"Origin",  "http://127.0.0.1:65616",                     true,  true},
      {"Origin",  "http://127.0.0.1:",                          true,  true},
      {"Origin",  "http://127.0.0.1%2e",                        true,  true},
      {"Origin",  "http://user@127.0.0.1",                      true,  true},
      {"Origin",  "https://127.0.0.1",                          true,  true},
      {"Origin",  "ws://127.0.0.1:8080",                        true,  true},
      {"Origin",  "http:/127.0.0.1",                            true,  true},
      {"Origin",  "//127.0.0.1:8080",                           true,  true},
      {"Origin",  "http://[::1]:8080",                          true,  true},
      {"Origin",  "null",                                       true,  true},
      {"Referer", "http://127.0.0.1/",                          false, true},
      {"Referer", "http://127.0.0.1",                           false, true},
      {"Referer", "http://127.0.0.1:8080/#/settings/calibration", true, false},
      {"Referer", "http://127.0.0.1:8080?page=2",               true,  false},
      {"Referer", "http://127.0.0.1.attacker.example/",         true,  true},
      {"Referer", "http://127.0.0.1.attacker.example:8080/",    true,  true},
      {"Referer", "http://127.0.0.1x/",                         true,  true},
      {"Referer", "http://127.0.0.1:8080x/",                    true,  true},
      {"Referer", "http://127.0.0.1@evil.example/",             true,  true},
      {"Referer", "http://127.0.0.1:8080@evil.example/",        true,  true},
      {"Referer", "http://evil.example@127.0.0.1:8080/",        true,  true},
      {"Referer", "http://127.0.0.1\\.evil.example/",            true,  true},
      {"Referer", "https://127.0.0.1/",                         true,  true},
  };
  // clang-format on
  for (const auto& c : cases) {
    for (auto [host, cross] :
         {std::pair{"127.0.0.1", c.crossWithoutPort}, std::pair{"127.0.0.1:8080", c.crossWithPort}}) {
      SCOPED_TRACE(std::string(c.header) + ": " + std::string(c.value) + " to Host " + host);
      RequestFacts r{.method = Method::Post, .path = "/api/configuration/", .acts = true, .host = host};
      if (c.header == "Origin") {
        r.origin = c.value;
      } else {
        r.method = Method::Get;
        r.path = "/api/poweroff/";
        r.referer = c.value;
      }
      EXPECT_EQ(api::IsCrossSite(r), cross);
    }
  }
  // A station known by name: the name exactly, not a name that begins with it.
  RequestFacts named{.method = Method::Delete, .path = "/api/mesure/3", .acts = true, .host = "station-7"};
  for (auto [origin, cross] :
       {std::pair{"http://station-7", false}, std::pair{"http://Station-7:80", false},
        std::pair{"http://station-7.attacker.example", true}, std::pair{"http://station-7.", true}}) {
    SCOPED_TRACE(origin);
    named.origin = origin;
    EXPECT_EQ(api::IsCrossSite(named), cross);
  }
}

TEST(Guard, CookieValue) {
  EXPECT_EQ(api::CookieValue("station_session=abc", "station_session"), "abc");
  EXPECT_EQ(api::CookieValue("a=1; station_session=abc ; b=2", "station_session"), "abc");
  EXPECT_EQ(api::CookieValue("xstation_session=abc; station_sessionx=d", "station_session"), "");
  EXPECT_EQ(api::CookieValue("", "station_session"), "");
  EXPECT_EQ(api::CookieValue("station_session", "station_session"), "");
}

using Attempt = StationPin::Attempt::Kind;
using Outcome = StationPin::Outcome::Kind;

TEST(Guard, WithoutAPinEverythingPasses) {
  StationPin pin("");
  auto now = StationPin::Clock::now();
  EXPECT_FALSE(pin.Enabled());
  EXPECT_EQ(pin.Admits("", "", "10.0.0.9", now).kind, Attempt::Right);
  EXPECT_EQ(pin.Open("anything", "10.0.0.9", now).kind, Outcome::NotNeeded);
}

TEST(Guard, APinSettingOfFewerThanFourCharactersIsRefused) {
  struct Case {
    std::string pin;
    bool usable;
  } cases[] = {
      {"", true},  // no PIN at all
      {"1", false},   {"123", false}, {"1234", true}, {"correct horse", true},
      {"абв", false},  // six bytes, three characters
      {"абвг", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pin);
    auto checked = api::CheckPinSetting(c.pin);
    EXPECT_EQ(checked.has_value(), c.usable);
    if (!checked) {
      EXPECT_NE(checked.error().text.find("StationPin"), std::string::npos) << checked.error().text;
      EXPECT_EQ(checked.error().text.find(c.pin), std::string::npos) << "the PIN itself is never logged";
    }
  }
}

TEST(Guard, PinInTheHeaderOrASession) {
  StationPin pin("2468");
  auto now = StationPin::Clock::now();
  EXPECT_EQ(pin.Admits("2468", "", "10.0.0.1", now).kind, Attempt::Right);
  EXPECT_EQ(pin.Admits("", "", "10.0.0.1", now).kind, Attempt::Wrong);
  EXPECT_EQ(pin.Admits("", "", "10.0.0.1", now).wait, 0ms) << "no PIN given: nothing to wait for";
  EXPECT_EQ(pin.Admits("24680", "", "10.0.0.2", now).kind, Attempt::Wrong);
  EXPECT_EQ(pin.Admits("", "not-a-session", "10.0.0.3", now).kind, Attempt::Wrong);

  auto opened = pin.Open("2468", "10.0.0.4", now);
  ASSERT_EQ(opened.kind, Outcome::Opened);
  EXPECT_EQ(opened.token.size(), 64u);
  EXPECT_EQ(opened.token.find("2468"), std::string::npos);
  EXPECT_EQ(pin.Admits("", opened.token, "10.0.0.5", now + 1h).kind, Attempt::Right)
      << "the session, not the address, counts";
  EXPECT_NE(pin.Open("2468", "10.0.0.4", now).token, opened.token) << "each session a token of its own";

  // A session left unused ends; one in use goes on.
  EXPECT_EQ(pin.Admits("", opened.token, "10.0.0.5", now + http::kSessionIdle).kind, Attempt::Right);
  EXPECT_EQ(pin.Admits("", opened.token, "10.0.0.5", now + 2 * http::kSessionIdle + 1s).kind, Attempt::Wrong);
}

TEST(Guard, WrongPinsLockTheAddressOutLongerEachTime) {
  StationPin pin("2468");
  auto now = StationPin::Clock::now();

  auto first = pin.Open("1111", "10.0.0.7", now);
  EXPECT_EQ(first.kind, Outcome::Wrong);
  EXPECT_EQ(first.wait, http::kPinFirstDelay);
  // Locked out: even the right PIN is not compared, from that address.
  auto during = pin.Open("2468", "10.0.0.7", now + 500ms);
  EXPECT_EQ(during.kind, Outcome::Locked);
  EXPECT_EQ(during.wait, 500ms);
  auto header = pin.Admits("2468", "", "10.0.0.7", now + 500ms);
  EXPECT_EQ(header.kind, Attempt::Locked);
  EXPECT_EQ(header.wait, 500ms);
  EXPECT_EQ(pin.Open("2468", "10.0.0.8", now + 500ms).kind, Outcome::Opened) << "other addresses are not held";

  // Spaced so that the station's budget never runs out: only the address's own lockout grows.
  auto t = now + http::kPinBudgetRefill;
  std::chrono::milliseconds expected = http::kPinFirstDelay;
  for (int i = 0; i < 8; ++i) {
    expected = std::min<std::chrono::milliseconds>(expected * 2, http::kPinLastDelay);
    auto wrong = pin.Open("1111", "10.0.0.7", t);
    ASSERT_EQ(wrong.kind, Outcome::Wrong);
    EXPECT_EQ(wrong.wait, expected) << "wrong PIN " << i + 2;
    t += http::kPinBudgetRefill;
  }
  // A wrong PIN in the header counts too.
  EXPECT_EQ(pin.Admits("9999", "", "10.0.0.7", t).kind, Attempt::Wrong);
  EXPECT_EQ(pin.Admits("2468", "", "10.0.0.7", t + http::kPinLastDelay - 1ms).kind, Attempt::Locked);
  t += http::kPinBudgetRefill;
  // The right one resets the count.
  EXPECT_EQ(pin.Open("2468", "10.0.0.7", t).kind, Outcome::Opened);
  EXPECT_EQ(pin.Open("1111", "10.0.0.7", t).wait, http::kPinFirstDelay);
}

TEST(Guard, WrongPinsFromEveryAddressSpendOneStationWideBudget) {
  StationPin pin("2468");
  const auto now = StationPin::Clock::now();
  auto address = [](int i) { return "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1); };

  for (unsigned i = 0; i + 1 < http::kPinBudget; ++i) {
    auto wrong = pin.Open("1111", address(i), now);
    ASSERT_EQ(wrong.kind, Outcome::Wrong) << i;
    EXPECT_EQ(wrong.wait, http::kPinFirstDelay);
  }
  // The last of the budget says how long the whole station now waits.
  auto last = pin.Open("1111", address(100), now);
  EXPECT_EQ(last.kind, Outcome::Wrong);
  EXPECT_EQ(last.wait, http::kPinBudgetRefill);

  // Spent: from any address, even the right PIN is not compared.
  for (int i = 200; i < 1230; ++i) {
    auto refused = pin.Open(i == 1229 ? "2468" : "1111", address(i), now + 10s);
    ASSERT_EQ(refused.kind, Outcome::Locked) << i;
    EXPECT_EQ(refused.wait, http::kPinBudgetRefill - 10s);
  }
  EXPECT_EQ(pin.Admits("2468", "", "10.9.9.9", now + 10s).kind, Attempt::Locked);

  // One PIN more for each refill time: a right one opens, a wrong one spends it.
  auto refilled = now + http::kPinBudgetRefill;
  EXPECT_EQ(pin.Open("2468", "10.9.9.9", refilled).kind, Outcome::Opened) << "a right PIN spends nothing";
  EXPECT_EQ(pin.Open("1111", "10.9.9.8", refilled).kind, Outcome::Wrong);
  EXPECT_EQ(pin.Open("2468", "10.9.9.7", refilled + 1s).kind, Outcome::Locked);
  // Refilled whole after as many refill times as the budget holds.
  auto full = refilled + http::kPinBudget * http::kPinBudgetRefill;
  for (unsigned i = 0; i < http::kPinBudget; ++i)
    EXPECT_EQ(pin.Open("1111", address(300 + static_cast<int>(i)), full).kind, Outcome::Wrong) << i;
  EXPECT_EQ(pin.Open("1111", address(400), full).kind, Outcome::Locked);
}

// The attack that once pushed a locked address out of the table: 1 030 wrong
// PINs from other addresses, then the right one from the locked address inside
// its lockout.
TEST(Guard, ALockedAddressStaysLockedWhateverOtherAddressesSend) {
  StationPin pin("2468");
  const auto now = StationPin::Clock::now();
  const std::string locked = "10.0.0.7";
  ASSERT_EQ(pin.Open("1111", locked, now).kind, Outcome::Wrong);
  for (std::size_t i = 0; i < http::kPinAddresses + 6; ++i) {
    auto other = "10.2." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
    EXPECT_NE(pin.Open("1111", other, now + 1ms).kind, Outcome::Opened);
  }
  auto right = pin.Open("2468", locked, now + 500ms);
  EXPECT_EQ(right.kind, Outcome::Locked);
  EXPECT_EQ(pin.Admits("2468", "", locked, now + 500ms).kind, Attempt::Locked);
  // Once both its own lockout and the station's are over, it gets in.
  EXPECT_EQ(pin.Open("2468", locked, now + http::kPinBudgetRefill + 1ms).kind, Outcome::Opened);
}

// Spread out so that the budget allows each: the table fills with addresses
// whose lockouts are over, and only those are forgotten.
TEST(Guard, OnlyAddressesWhoseLockoutIsOverAreForgotten) {
  StationPin pin("2468");
  auto t = StationPin::Clock::now();
  const std::string locked = "10.0.0.7";
  for (std::size_t i = 0; i < http::kPinAddresses + 6; ++i) {
    auto other = "10.2." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
    ASSERT_EQ(pin.Open("1111", other, t).kind, Outcome::Wrong) << i;
    if (i == http::kPinAddresses / 2) {
      // Its lockout at the longest: it counts as the wrong PINs it gave.
      for (int k = 0; k < 5; ++k) {
        t += http::kPinBudgetRefill;
        ASSERT_EQ(pin.Open("1111", locked, t).kind, Outcome::Wrong);
      }
    }
    t += http::kPinBudgetRefill;
  }
  // Remembered through the table's turnover: its next wrong PIN locks it out longer still.
  EXPECT_EQ(pin.Open("1111", locked, t).wait, http::kPinLastDelay);
}

TEST(Guard, ChecksInOrderHostCrossSitePin) {
  api::Guard guard("station-7", {}, "2468");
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
                    .acts = true,
                    .host = "127.0.0.1",
                    .secFetchSite = "cross-site",
                    .pin = "2468"}),
            403u);
  EXPECT_EQ(status({.method = Method::Post, .path = "/api/configuration/", .acts = true, .host = "127.0.0.1"}), 401u);
  auto wrong = guard.Check(
      {.method = Method::Post, .path = "/api/mesure", .acts = true, .host = "127.0.0.1", .pin = "1111"}, "10.0.0.2");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 401u);
  EXPECT_EQ(wrong->retryAfter, http::kPinFirstDelay);
  auto locked = guard.Check(
      {.method = Method::Post, .path = "/api/mesure", .acts = true, .host = "127.0.0.1", .pin = "2468"}, "10.0.0.2");
  ASSERT_TRUE(locked);
  EXPECT_EQ(locked->status, 429u);
  EXPECT_EQ(locked->text, api::kPinLocked);
  EXPECT_EQ(locked->retryAfter, 1s) << "whole seconds, rounded up";
  EXPECT_EQ(
      status({.method = Method::Post, .path = "/api/configuration/", .acts = true, .host = "127.0.0.1", .pin = "2468"}),
      0u);
  EXPECT_EQ(status({.method = Method::Get, .path = "/api/configuration/", .host = "127.0.0.1"}), 0u);
  EXPECT_EQ(status({.method = Method::Post, .path = "/api/session", .acts = true, .host = "127.0.0.1"}), 0u)
      << "the PIN is given there";
  EXPECT_EQ(status({.method = Method::Post,
                    .path = "/api/session/",
                    .acts = true,
                    .host = "127.0.0.1",
                    .secFetchSite = "cross-site"}),
            403u);

  api::Guard open("station-7", {}, "");
  EXPECT_FALSE(open.Check({.method = Method::Post, .path = "/api/configuration/", .acts = true, .host = "127.0.0.1"},
                          "10.0.0.1"));
}

}  // namespace
