/*
 * Checks how the router picks routes for a method and path, and the small parsers for methods and
 * request targets. Two tests share one route table, built afresh for each, and compare its answers
 * with a list of cases. Matches are turned into one line of text first, so a case can state the
 * whole candidate list and its order. Registration order decides the result, so moving a line in
 * the table can change what the cases expect.
 */
#include "http/router.h"

#include <gtest/gtest.h>

#include <string>

using namespace apiserver;

namespace {

using http::Method;

// A table shaped like the station's: parameters, trailing slashes, a WebSocket
// route between two static mounts, and two routes competing for one path.
http::Router stationLikeTable() {
  http::Router r;
  auto none = [](http::Context&) {};
  r.Get("/api/mesure/:id?", none);
  r.Post("/api/mesure", none);
  r.Put("/api/mesure/:id", none);
  r.Delete("/api/mesure/:id", none);
  r.Get("/api/network/", none);
  r.Get("/api/net/:type", none);
  r.Post("/api/net/:type?", none);
  // The parameter route comes first and also fits "/api/item/last", so it takes that path from the
  // route below.
  r.Get("/api/item/:id", none);
  r.Get("/api/item/last", none);
  r.Patch("/api/order", none);
  r.Delete("/api/order", none);
  r.Get("/api/order", none);
  r.Post("/api/order", none);
  // Neither mount's folder has to exist, since the tests stop at matching and open no file.
  r.Static("/public", "./no-such-public");
  r.WebSocket("/ws/notifier", {});
  // The root mount takes GET and HEAD paths that no earlier route took, so "mount ''" in the cases
  // means no handler matched.
  r.Static("/", "./no-such-www");
  return r;
}

// One line per candidate route: a mount with the rest of the path it would
// look up, or a route with its parameters.
std::string describe(const std::vector<http::RouteMatch>& matches) {
  std::string out;
  for (const auto& m : matches) {
    if (!out.empty()) out += " | ";
    if (m.route->kind == http::Route::Kind::Static) {
      out += "mount '" + m.route->pattern + "' rest '" + std::string(m.rest) + "'";
      continue;
    }
    out += std::string(http::MethodName(m.route->method)) + " " + m.route->pattern;
    // An optional parameter left out of the path is still listed, with an empty value:
    // "/api/mesure" gives " id=".
    for (const auto& [k, v] : m.params) out += " " + k + "=" + v;
  }
  return out;
}

TEST(Router, MatchesInRegistrationOrderIgnoringCaseAndOneTrailingSlash) {
  const auto r = stationLikeTable();
  // An empty "want" means no candidate: PUT "/api/mesure" lacks its required id, and mounts do not
  // take PUT. One trailing slash is forgiven, so "/api/mesure/" matches, but "/api/mesure//" falls
  // through to the root mount. A mount matches whole segments, so "/publicity" is not under
  // "/public".
  struct Case {
    Method method;
    std::string path;
    std::string want;
  } cases[] = {
      {Method::Get, "/api/mesure", "GET /api/mesure/:id? id="},
      {Method::Get, "/api/mesure/", "GET /api/mesure/:id? id="},
      {Method::Get, "/API/MESURE/", "GET /api/mesure/:id? id="},
      {Method::Get, "/api/mesure/7", "GET /api/mesure/:id? id=7"},
      {Method::Get, "/api/mesure/7/", "GET /api/mesure/:id? id=7"},
      // Parameters keep the request's spelling: case and escapes as written.
      {Method::Get, "/api/Mesure/AbC%20d", "GET /api/mesure/:id? id=AbC%20d"},
      {Method::Head, "/api/mesure/7", "GET /api/mesure/:id? id=7"},
      {Method::Get, "/api/mesure/7/8", "mount '' rest '/api/mesure/7/8'"},
      {Method::Get, "/api/mesure//", "mount '' rest '/api/mesure//'"},
      {Method::Post, "/api/mesure/", "POST /api/mesure"},
      {Method::Put, "/api/mesure/12", "PUT /api/mesure/:id id=12"},
      {Method::Put, "/api/mesure", ""},
      {Method::Get, "/api/network", "GET /api/network/"},
      {Method::Get, "/api/network/", "GET /api/network/"},
      {Method::Get, "/api/network//", "mount '' rest '/api/network//'"},
      {Method::Get, "/api/net", "mount '' rest '/api/net'"},
      {Method::Get, "/api/net/eth", "GET /api/net/:type type=eth"},
      {Method::Post, "/api/net", "POST /api/net/:type? type="},
      {Method::Post, "/api/net/wifi/", "POST /api/net/:type? type=wifi"},
      // The earlier route wins even where a later one is more specific.
      {Method::Get, "/api/item/last", "GET /api/item/:id id=last"},
      {Method::Get, "/public/x.css", "mount '/public' rest '/x.css' | mount '' rest '/public/x.css'"},
      {Method::Get, "/PUBLIC/x.css", "mount '/public' rest '/x.css' | mount '' rest '/PUBLIC/x.css'"},
      {Method::Get, "/public", "mount '/public' rest '' | mount '' rest '/public'"},
      {Method::Get, "/publicity", "mount '' rest '/publicity'"},
      {Method::Get, "/", "mount '' rest '/'"},
      {Method::Head, "/index.html", "mount '' rest '/index.html'"},
      {Method::Get, "/ws/notifier", "GET /ws/notifier"},
      {Method::Get, "/WS/Notifier/", "GET /ws/notifier"},
      {Method::Post, "/ws/notifier", ""},
      {Method::Post, "/public/x.css", ""},
      {Method::Options, "/api/order", ""},
      {Method::Get, "*", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(http::MethodName(c.method)) + " " + c.path);
    // The full list is compared, so "/public/x.css" must offer both mounts, the earlier one first
    // and each with its own rest.
    EXPECT_EQ(describe(r.Match(c.method, c.path)), c.want);
  }
}

TEST(Router, AllowListsOnlyHandlerRoutesInFixedOrder) {
  const auto r = stationLikeTable();
  // HEAD comes along with GET. For "/api/mesure/7" POST is missing because its pattern takes no
  // id; for "/api/net" GET is missing because its type is required, while POST's is optional.
  struct Case {
    std::string path;
    std::string allow;  // empty: the answer is 404
  } cases[] = {
      {"/api/mesure", "GET, HEAD, POST"},
      {"/api/mesure/", "GET, HEAD, POST"},
      {"/api/mesure/7", "GET, HEAD, PUT, DELETE"},
      {"/api/order", "GET, HEAD, POST, DELETE, PATCH"},  // registered PATCH, DELETE, GET, POST
      {"/api/net", "POST"},
      {"/ws/notifier", "GET, HEAD"},
      {"/api/doesnotexist", ""},
      // Static mounts do not count: their files answer GET and HEAD only.
      {"/public/x.css", ""},
      {"/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(r.Allowed(c.path), c.allow);
  }
}

TEST(Router, AcceptsExactlyTheNineMethods) {
  // Names must match whole and in upper case: "get" and "GETS" are both refused.
  struct Case {
    std::string text;
    std::optional<Method> want;
  } cases[] = {
      {"GET", Method::Get},         {"HEAD", Method::Head},     {"POST", Method::Post},
      {"PUT", Method::Put},         {"DELETE", Method::Delete}, {"CONNECT", Method::Connect},
      {"OPTIONS", Method::Options}, {"TRACE", Method::Trace},   {"PATCH", Method::Patch},
      {"get", std::nullopt},        {"FOO", std::nullopt},      {"PROPFIND", std::nullopt},
      {"", std::nullopt},           {"GETS", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(http::ParseMethod(c.text), c.want);
    // An accepted name must also come back unchanged from its method, so the two conversions
    // cannot drift apart.
    if (c.want) {
      EXPECT_EQ(http::MethodName(*c.want), c.text);
    }
  }
}

TEST(Router, PathOfDropsTheQueryAndTheAbsoluteFormsAuthority) {
  struct Case {
    std::string target;
    std::string path;
  } cases[] = {
      {"/api/mesure?x=1", "/api/mesure"},
      {"/a/b", "/a/b"},
      {"/?", "/"},
      {"http://station:8080/api/x?y", "/api/x"},
      {"http://station", "/"},
      {"http://station?q", "/"},
      {"*", "*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(http::PathOf(c.target), c.path);
  }
}

}  // namespace
