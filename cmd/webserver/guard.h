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

#include "webserver/router.h"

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

namespace webserver {

// What the guard looks at in a request head. Texts are empty when the header
// is absent.
struct RequestFacts {
  Method method = Method::Get;
  std::string_view path;                 // without the query
  std::optional<std::string_view> host;  // none: the request has no Host header
  std::string_view secFetchSite;
  std::string_view origin;
  std::string_view referer;
  std::string_view pin;     // X-Station-Pin
  std::string_view cookie;  // Cookie
};

struct Refusal {
  unsigned status;
  std::string_view text;
};

inline constexpr std::string_view kMisdirected = "Misdirected Request: unknown host";
inline constexpr std::string_view kCrossSite = "Forbidden: cross-site request";
inline constexpr std::string_view kPinRequired = "station PIN required";
inline constexpr std::string_view kWrongPin = "wrong PIN";
inline constexpr std::string_view kPinHeader = "X-Station-Pin";
inline constexpr std::string_view kSessionCookie = "station_session";
// The route that opens a session; it needs no PIN itself.
inline constexpr std::string_view kSessionRoute = "/api/session";

// Whether a Host header names the station: an IPv4 or bracketed IPv6 literal,
// "localhost", the system's name or that name with ".local", or one of the
// extra names; each with or without a port. Names are compared without regard
// to case and one trailing dot.
bool IsOwnHost(std::string_view host, std::string_view systemName, std::span<const std::string> extraNames);

// Whether a request acts: under /api, any method but GET, HEAD and OPTIONS, and
// GET or HEAD of the routes that act on a GET (power-off, measurement and
// calibration on demand). Letter case and one trailing slash are ignored, as
// the router ignores them.
bool IsActing(Method method, std::string_view path);

// Whether a request that acts comes from another site, as the browser tells:
// Sec-Fetch-Site "cross-site" or "same-site"; without it, an Origin (or, for
// the routes that act on a GET, a Referer) whose host and port differ from Host.
// Requests without any of these headers (scripts, the ERP) are not.
bool IsCrossSite(const RequestFacts& r);

// The value of cookie name in a Cookie header, empty when it has none.
std::string_view CookieValue(std::string_view header, std::string_view name);

// The station PIN, the sessions opened with it and the wrong PINs per client
// address. Disabled (everything passes) when the PIN is empty.
class StationPin {
 public:
  using Clock = std::chrono::steady_clock;

  explicit StationPin(std::string_view pin);

  bool Enabled() const { return enabled_; }

  // Whether a request that acts may go on: its header holds the PIN or its
  // cookie a live session. A wrong PIN in the header counts against peer.
  bool Admits(std::string_view header, std::string_view cookie, std::string_view peer, Clock::time_point now);

  struct Outcome {
    enum class Kind : std::uint8_t { NotNeeded, Opened, Wrong };
    Kind kind = Kind::NotNeeded;
    std::string token;                  // Opened: the session's cookie value
    std::chrono::milliseconds wait{0};  // Wrong: how long peer is locked out
  };
  // Opens a session for a PIN. While peer is locked out for earlier wrong PINs
  // the PIN is not even compared.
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

  // With mu_ held: compares pin unless peer is locked out; counts the outcome.
  bool tryPin(std::string_view pin, std::string_view peer, Clock::time_point now, std::chrono::milliseconds& wait);

  bool enabled_ = false;
  std::array<unsigned char, 32> hash_{};  // the PIN's hash: compared in constant time whatever the lengths
  std::mutex mu_;
  std::unordered_map<std::string, Tries> tries_;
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

// The system's host name, empty when it cannot be read.
std::string SystemHostName();

}  // namespace webserver
