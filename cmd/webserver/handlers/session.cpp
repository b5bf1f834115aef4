/*
 * Opens a browser session from the PIN in the request body. StationPin decides from the PIN, the
 * client's address and the time; the code here turns its outcome into a status, a cookie or a
 * waiting time.
 */
#include "webserver/handlers/session.h"

#include "models/record/json.h"
#include "models/record/record.h"
#include "webserver/handlers/fail.h"

#include <string>

namespace handlers {

// The decoded body; the Traits below tie Pin to the JSON key "pin".
struct SessionRequest {
  std::string Pin;
};

}  // namespace handlers

// clang-format off
template <>
struct record::Traits<handlers::SessionRequest> {
  using R = handlers::SessionRequest;
  static constexpr std::string_view name = "SessionRequest";
  static constexpr auto fields = std::to_array<Field<R>>({
      {.name = "Pin", .json = "pin", .member = &R::Pin},
  });
};
// clang-format on

namespace handlers {

void OpenSession(webserver::Context& ctx, webserver::StationPin& pin) {
  SessionRequest body;
  if (auto decoded = record::FromJson(ctx.body, body); !decoded) return Fail(ctx, decoded.error());
  auto outcome = pin.Open(body.Pin, ctx.peer, webserver::StationPin::Clock::now());
  using Kind = webserver::StationPin::Outcome::Kind;
  switch (outcome.kind) {
    case Kind::NotNeeded:
      break;
    case Kind::Opened:
      // HttpOnly hides the token from page scripts, and SameSite=Strict keeps it off requests that
      // other sites start. Without an expiry the cookie lasts as long as the browser's own
      // session.
      ctx.headers.emplace_back("Set-Cookie", std::string(webserver::kSessionCookie) + "=" + outcome.token +
                                                 "; Path=/; HttpOnly; SameSite=Strict");
      break;
    case Kind::Wrong:
      ctx.Status(401);
      // Clients read a bare number in Retry-After as seconds.
      ctx.Header("Retry-After", std::to_string(webserver::RetryAfter(outcome.wait).count()));
      ctx.Send(std::string(webserver::kWrongPin));
      return;
    case Kind::Locked:
      ctx.Status(429);
      ctx.Header("Retry-After", std::to_string(webserver::RetryAfter(outcome.wait).count()));
      ctx.Send(std::string(webserver::kPinLocked));
      return;
  }
  // Reached when no PIN is needed or a session was opened; the refusals have returned above.
  ctx.Send("OK");
}

}  // namespace handlers
