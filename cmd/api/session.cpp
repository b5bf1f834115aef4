/*
 * Exchanges the station PIN for a session cookie. The JSON body is decoded through the Traits
 * below, then the guard's StationPin judges the PIN with the peer and the current time. NotNeeded
 * and Opened leave the switch for the shared OK, while refusals return early with their own
 * status.
 */
#include "api/routes.h"

#include "api/fail.h"
#include "base/record/json.h"
#include "base/record/record.h"

#include <string>

namespace apiserver::api {

struct SessionRequest {
  std::string Pin;
};

}  // namespace apiserver::api

// clang-format off
template <>
struct apiserver::record::Traits<apiserver::api::SessionRequest> {
  using R = apiserver::api::SessionRequest;
  static constexpr std::string_view name = "SessionRequest";
  static constexpr auto fields = std::to_array<Field<R>>({
      {.name = "Pin", .json = "pin", .member = &R::Pin},
  });
};
// clang-format on

namespace apiserver::api {

namespace {

void openSession(http::Context& ctx, api::StationPin& pin) {
  SessionRequest body;
  // A body that does not decode is answered here and never reaches pin.Open.
  if (auto decoded = record::FromJson(ctx.body, body); !decoded) return Fail(ctx, decoded.error());
  auto outcome = pin.Open(body.Pin, ctx.peer, api::StationPin::Clock::now());
  using Kind = api::StationPin::Outcome::Kind;
  switch (outcome.kind) {
    case Kind::NotNeeded:
      break;
    case Kind::Opened:
      // HttpOnly hides the token from page scripts, and SameSite=Strict keeps it off cross-site
      // requests. With no Max-Age or Expires, it is a browser session cookie.
      ctx.headers.emplace_back(
          "Set-Cookie", std::string(api::kSessionCookie) + "=" + outcome.token + "; Path=/; HttpOnly; SameSite=Strict");
      break;
    case Kind::Wrong:
      ctx.Status(401);
      ctx.Header("Retry-After", std::to_string(api::RetryAfter(outcome.wait).count()));
      ctx.Send(std::string(api::kWrongPin));
      return;
    case Kind::Locked:
      ctx.Status(429);
      ctx.Header("Retry-After", std::to_string(api::RetryAfter(outcome.wait).count()));
      ctx.Send(std::string(api::kPinLocked));
      return;
  }
  ctx.Send("OK");
}

}  // namespace

void RegisterSession(http::Router& router, Guard& guard) {
  // The handler holds guard by reference, so guard must outlive the router's use of it.
  router.Post(kSessionRoute, [&guard](http::Context& c) { openSession(c, guard.Pin()); });
}

}  // namespace apiserver::api
