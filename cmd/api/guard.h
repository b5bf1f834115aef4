#pragma once
// Who may reach the station, decided from a request's head alone, before any
// route answers. The station has no login and runs as root, so:
// - it answers only to its own host names, so that a page whose name an
//   attacker points at the station (DNS rebinding) never becomes its origin;
// - it refuses what a browser marks as sent by another site for anything that
//   acts, so that a page an operator opens cannot act through the operator's
//   browser (a form, an image);
// - where a station PIN is set, anything that acts needs it, in a header or
//   through a session opened with it.
//
// Thread-safety: a Guard may be used from any number of threads at once.

#include "base/errors/errors.h"
#include "http/router.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace apiserver::api {

// What the guard looks at in a request head. Texts are empty when the header
// is absent.
struct RequestFacts {
  http::Method method = http::Method::Get;
  std::string_view path;                 // without the query
  bool acts = false;                     // whether the route that answers it acts (http::Acts)
  std::optional<std::string_view> host;  // none: the request has no Host header
  std::string_view secFetchSite;
  std::string_view origin;
  std::string_view referer;
  std::string_view pin;     // X-Station-Pin
  std::string_view cookie;  // Cookie
};

using http::Refusal;

inline constexpr std::string_view kMisdirected = "Misdirected Request: unknown host";
inline constexpr std::string_view kCrossSite = "Forbidden: cross-site request";
inline constexpr std::string_view kPinRequired = "station PIN required";
inline constexpr std::string_view kWrongPin = "wrong PIN";
inline constexpr std::string_view kPinLocked = "too many wrong PINs, try again later";
inline constexpr std::string_view kPinHeader = "X-Station-Pin";
inline constexpr std::string_view kSessionCookie = "station_session";
// The route that opens a session; it needs no PIN itself.
inline constexpr std::string_view kSessionRoute = "/api/session";

// Whether a Host header names the station: an IPv4 or bracketed IPv6 literal,
// "localhost", the system's name or that name with ".local", or one of the
// extra names; each with or without a port. Names are compared without regard
// to case and one trailing dot.
bool IsOwnHost(std::string_view host, std::string_view systemName, std::span<const std::string> extraNames);

// What the guard reads of a request's head as the server gives it.
RequestFacts FactsOf(const http::RequestHead& head);

// Whether a request that acts comes from another site, as the browser tells:
// Sec-Fetch-Site "cross-site" or "same-site"; without it, an Origin (or, for
// a GET or HEAD that acts, a Referer) whose origin is not exactly the one
// Host gives the station (origin.h). Requests without any of these headers
// (scripts, the ERP) are not.
bool IsCrossSite(const RequestFacts& r);

// The value of cookie name in a Cookie header, empty when it has none.
std::string_view CookieValue(std::string_view header, std::string_view name);

// Whether a StationPin setting may be used: empty (no PIN) or at least
// kPinMinLength characters.
errors::Status CheckPinSetting(std::string_view pin);

// The station PIN, the sessions opened with it, and the wrong PINs: per client
// address, and for the whole station. Disabled (everything passes) when the PIN
// is empty.
//
// Wrong PINs lock their address out for a delay that doubles with each one; an
// address is never forgotten while its lockout runs. All addresses together
// spend one station-wide budget (limits.h); once it is spent every PIN, from
// any address, is refused uncompared until it refills, so guessing from many
// addresses is as slow as from one. No reply is held: a refusal says at once
// how long to wait.
class StationPin {
 public:
  using Clock = std::chrono::steady_clock;

  explicit StationPin(std::string_view pin);

  bool Enabled() const { return enabled_; }

  // One PIN given: right, wrong (wait: the lockout it earned), or refused
  // uncompared during a lockout (wait: until the lockout ends).
  struct Attempt {
    enum class Kind : std::uint8_t { Right, Wrong, Locked };
    Kind kind = Kind::Right;
    std::chrono::milliseconds wait{0};
  };

  // Whether a request that acts may go on: its cookie holds a live session or
  // its header the PIN. Wrong: no session and no PIN, or a wrong one (which
  // counts against peer).
  Attempt Admits(std::string_view header, std::string_view cookie, std::string_view peer, Clock::time_point now);

  struct Outcome {
    enum class Kind : std::uint8_t { NotNeeded, Opened, Wrong, Locked };
    Kind kind = Kind::NotNeeded;
    std::string token;                  // Opened: the session's cookie value
    std::chrono::milliseconds wait{0};  // Wrong, Locked: how long until the next PIN is compared
  };
  // Opens a session for a PIN.
  Outcome Open(std::string_view pin, std::string_view peer, Clock::time_point now);

 private:
  struct Tries {
    unsigned wrong = 0;
    Clock::time_point lockedUntil{};
    Clock::time_point last{};
  };
  struct Session {
    std::string token;
    Clock::time_point lastUse;
  };

  // With mu_ held: compares pin unless peer or the station is locked out;
  // counts the outcome.
  Attempt tryPin(std::string_view pin, std::string_view peer, Clock::time_point now);
  // With mu_ held: the station-wide budget as of now.
  void refill(Clock::time_point now);
  // With mu_ held: a place for peer's wrong PINs; none while every remembered
  // address is still locked out (wait: until the first of them ends).
  Tries* placeFor(std::string_view peer, Clock::time_point now, std::chrono::milliseconds& wait);

  bool enabled_ = false;
  std::array<unsigned char, 32> hash_{};  // the PIN's hash: compared in constant time whatever the lengths
  std::mutex mu_;
  std::unordered_map<std::string, Tries> tries_;
  unsigned budget_;                // wrong PINs the station still takes
  Clock::time_point budgetSince_;  // when the budget last grew, or fell from full
  std::vector<Session> sessions_;
};

class Guard {
 public:
  Guard(std::string systemName, std::vector<std::string> extraNames, std::string_view pin);

  // The refusal of a request, none when it may go on.
  std::optional<Refusal> Check(const RequestFacts& r, std::string_view peer);

  StationPin& Pin() { return pin_; }

 private:
  std::string systemName_;
  std::vector<std::string> extraNames_;
  StationPin pin_;
};

// A wait as a Retry-After header gives it: whole seconds, rounded up; 0 for none.
std::chrono::seconds RetryAfter(std::chrono::milliseconds wait);

// The system's host name, empty when it cannot be read.
std::string SystemHostName();

}  // namespace apiserver::api
