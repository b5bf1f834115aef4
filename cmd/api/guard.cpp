/*
 * Decides whether a request may reach the routes: it must name this station as its host, must not
 * be an action sent from another site, and must carry a session or the PIN if one is set.
 * Guard::Check applies these in that order and turns the first failure into a refusal. StationPin
 * holds the state that requests share: open sessions, wrong tries for each address, and one budget
 * of wrong tries for all addresses together. Its public methods lock the mutex, and the private
 * helpers rely on that.
 */
#include "api/guard.h"

#include "base/support/origin.h"
#include "base/support/text.h"
#include "http/limits.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <array>

namespace apiserver::api {

namespace {

bool sodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

bool isIpLiteral(std::string_view host) {
  std::string text(host);
  // An IPv6 address counts only in brackets: "[::1]" is tested as "::1".
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') {
    in6_addr v6{};
    return ::inet_pton(AF_INET6, text.substr(1, text.size() - 2).c_str(), &v6) == 1;
  }
  in_addr v4{};
  return ::inet_pton(AF_INET, text.c_str(), &v4) == 1;
}

std::string_view withoutTrailingDot(std::string_view name) {
  if (name.size() > 1 && name.back() == '.') name.remove_suffix(1);
  return name;
}

// Path as the router compares it: one trailing slash dropped.
std::string_view routePath(std::string_view path) {
  if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

bool isGet(http::Method method) { return method == http::Method::Get || method == http::Method::Head; }

// Whether an Origin or Referer (as origin reads it) names exactly the origin
// the Host header gives the station. Anything that cannot be read ("null", a
// broken address, a look-alike host) does not.
bool sameOrigin(std::optional<support::Origin> theirs, std::optional<std::string_view> hostHeader) {
  if (!theirs || !hostHeader) return false;
  auto own = support::OwnOrigin(*hostHeader);
  return own && support::SameOrigin(*theirs, *own);
}

// The wait after the given number of wrong tries in a row: the first delay, then twice, then four
// times that, up to the last delay. The loop stops at the cap, so a large count cannot overflow
// the duration.
std::chrono::milliseconds lockout(unsigned wrong) {
  std::chrono::milliseconds delay = http::kPinFirstDelay;
  for (unsigned i = 1; i < wrong && delay < http::kPinLastDelay; ++i) delay *= 2;
  return std::min<std::chrono::milliseconds>(delay, http::kPinLastDelay);
}

// A digest of fixed length lets PINs of different lengths be compared over the same 32 bytes.
std::array<unsigned char, 32> hashOf(std::string_view text) {
  std::array<unsigned char, 32> out{};
  crypto_generichash(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(), nullptr,
                     0);
  return out;
}

std::string newToken() {
  std::array<unsigned char, 32> random{};
  randombytes_buf(random.data(), random.size());
  // sodium_bin2hex also writes a terminating null, so 32 bytes need 65 characters; the null is
  // then dropped, leaving 64 hex digits.
  std::string hex(random.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), random.data(), random.size());
  hex.pop_back();
  return hex;
}

}  // namespace

bool IsOwnHost(std::string_view host, std::string_view systemName, std::span<const std::string> extraNames) {
  auto a = support::SplitAuthority(host);
  if (!a) return false;
  // An address literal is not looked up in DNS, so no name can have been rebound to reach the
  // station this way.
  if (isIpLiteral(a->host)) return true;
  std::string_view name = withoutTrailingDot(a->host);
  if (support::EqualFold(name, "localhost")) return true;
  systemName = withoutTrailingDot(systemName);
  if (!systemName.empty()) {
    if (support::EqualFold(name, systemName)) return true;
    // The 6 is the length of ".local": for a system named "station" (7), "station.local" has 13
    // characters and matches.
    if (name.size() == systemName.size() + 6 && support::EqualFold(name.substr(0, systemName.size()), systemName) &&
        support::EqualFold(name.substr(systemName.size()), ".local"))
      return true;
  }
  return std::ranges::any_of(extraNames, [&](const std::string& extra) {
    return !extra.empty() && support::EqualFold(name, withoutTrailingDot(extra));
  });
}

// The texts are views into head, so the facts must not outlive it. Only the host keeps "absent"
// apart from "empty", because Check treats a missing Host header differently.
RequestFacts FactsOf(const http::RequestHead& head) {
  auto field = [&](std::string_view name) { return head.field(name).value_or(std::string_view()); };
  return {
      .method = head.method,
      .path = head.path,
      .acts = head.acts,
      .host = head.field("Host"),
      .secFetchSite = field("Sec-Fetch-Site"),
      .origin = field("Origin"),
      .referer = field("Referer"),
      .pin = field(kPinHeader),
      .cookie = field("Cookie"),
  };
}

// The first header present decides: Sec-Fetch-Site, then Origin, then Referer, the last for GET
// and HEAD only. Sec-Fetch-Site values such as "same-origin" and "none" pass. With none of the
// three the request is not held to be cross-site.
bool IsCrossSite(const RequestFacts& r) {
  if (!r.acts) return false;
  if (!r.secFetchSite.empty())
    return support::EqualFold(r.secFetchSite, "cross-site") || support::EqualFold(r.secFetchSite, "same-site");
  if (!r.origin.empty()) return !sameOrigin(support::ParseOrigin(r.origin), r.host);
  // A GET from an <img> or a link carries no Origin, only where it came from.
  if (!r.referer.empty() && isGet(r.method)) return !sameOrigin(support::RefererOrigin(r.referer), r.host);
  return false;
}

// The value of the first cookie with exactly this name, or empty. In "a=1; b=2" looking for b, the
// first round takes "a=1" and leaves " b=2"; the second drops the leading space and returns "2". A
// part without "=" is passed over.
std::string_view CookieValue(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    auto end = header.find(';');
    std::string_view pair = header.substr(0, end);
    header = end == std::string_view::npos ? std::string_view{} : header.substr(end + 1);
    while (!pair.empty() && (pair.front() == ' ' || pair.front() == '\t')) pair.remove_prefix(1);
    auto eq = pair.find('=');
    if (eq == std::string_view::npos || pair.substr(0, eq) != name) continue;
    std::string_view value = pair.substr(eq + 1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    return value;
  }
  return {};
}

errors::Status CheckPinSetting(std::string_view pin) {
  // Characters, not bytes: a PIN may hold any letter.
  const auto length = std::ranges::count_if(pin, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
  if (pin.empty() || static_cast<std::size_t>(length) >= http::kPinMinLength) return {};
  return errors::Fail("StationPin: a PIN of fewer than " + std::to_string(http::kPinMinLength) +
                      " characters is guessed in minutes; set a longer one, or none (\"\")");
}

StationPin::StationPin(std::string_view pin)
    : enabled_(!pin.empty()), budget_(http::kPinBudget), budgetSince_(Clock::now()) {
  if (enabled_ && sodiumReady()) hash_ = hashOf(pin);
}

// Gives back one try for each whole refill interval gone by, up to the full budget. The start
// moves on by just the intervals counted: after 2.5 intervals two tries return and the remaining
// half counts towards the next.
void StationPin::refill(Clock::time_point now) {
  if (budget_ >= http::kPinBudget) return;
  const auto grown = (now - budgetSince_) / http::kPinBudgetRefill;
  if (grown <= 0) return;
  budget_ = static_cast<unsigned>(std::min<std::int64_t>(http::kPinBudget, budget_ + grown));
  budgetSince_ += grown * http::kPinBudgetRefill;
}

// The record of this address, made when there is none. Null when the table is full and every
// address in it is still locked out; wait then tells when the first of them comes free.
StationPin::Tries* StationPin::placeFor(std::string_view peer, Clock::time_point now, std::chrono::milliseconds& wait) {
  if (auto it = tries_.find(std::string(peer)); it != tries_.end()) return &it->second;
  if (tries_.size() >= http::kPinAddresses) {
    // Only an address whose lockout is over may be forgotten: the one quiet longest.
    auto oldest = tries_.end();
    auto firstFree = Clock::time_point::max();
    for (auto it = tries_.begin(); it != tries_.end(); ++it) {
      if (now < it->second.lockedUntil) {
        firstFree = std::min(firstFree, it->second.lockedUntil);
        continue;
      }
      if (oldest == tries_.end() || it->second.last < oldest->second.last) oldest = it;
    }
    if (oldest == tries_.end()) {
      wait = std::chrono::ceil<std::chrono::milliseconds>(firstFree - now);
      return nullptr;
    }
    tries_.erase(oldest);
  }
  return &tries_.emplace(std::string(peer), Tries{}).first->second;
}

// Tests one PIN; the caller holds the mutex. The address's lockout, the shared budget and a place
// in the table all come before the comparison, so a locked-out caller is answered Locked even with
// the right PIN, and such an attempt costs no budget.
StationPin::Attempt StationPin::tryPin(std::string_view pin, std::string_view peer, Clock::time_point now) {
  using Kind = Attempt::Kind;
  auto it = tries_.find(std::string(peer));
  if (it != tries_.end() && now < it->second.lockedUntil)
    return {Kind::Locked, std::chrono::ceil<std::chrono::milliseconds>(it->second.lockedUntil - now)};
  refill(now);
  if (budget_ == 0)
    return {Kind::Locked, std::chrono::ceil<std::chrono::milliseconds>(budgetSince_ + http::kPinBudgetRefill - now)};
  std::chrono::milliseconds full{0};
  Tries* tries = placeFor(peer, now, full);
  if (tries == nullptr) return {Kind::Locked, full};

  auto given = hashOf(pin);
  if (sodium_memcmp(given.data(), hash_.data(), hash_.size()) == 0) {
    // Success wipes the address's wrong tries, so its next mistake starts again at the first
    // delay. The tries pointer is invalid from here on.
    tries_.erase(std::string(peer));
    return {Kind::Right};
  }
  // While the budget is full its start time stands still, so the first wrong try sets it;
  // otherwise time passed before that try would count as refill.
  if (budget_ == http::kPinBudget) budgetSince_ = now;
  --budget_;
  ++tries->wrong;
  tries->lockedUntil = now + lockout(tries->wrong);
  tries->last = now;
  auto wait = lockout(tries->wrong);
  // When this try used up the budget, the address's own lockout may end before a try comes back,
  // so the longer wait is told.
  if (budget_ == 0)
    wait = std::max(wait, std::chrono::ceil<std::chrono::milliseconds>(budgetSince_ + http::kPinBudgetRefill - now));
  return {Kind::Wrong, wait};
}

StationPin::Attempt StationPin::Admits(std::string_view header, std::string_view cookie, std::string_view peer,
                                       Clock::time_point now) {
  if (!enabled_) return {};
  std::lock_guard lock(mu_);
  // Idle sessions go before the cookie is compared, so a late request cannot revive its own.
  std::erase_if(sessions_, [&](const Session& s) { return now - s.lastUse > http::kSessionIdle; });
  if (!cookie.empty()) {
    // Every live token is compared in full, so the time taken tells nothing.
    Session* found = nullptr;
    for (auto& s : sessions_)
      if (s.token.size() == cookie.size() && sodium_memcmp(s.token.data(), cookie.data(), cookie.size()) == 0)
        found = &s;
    if (found) {
      found->lastUse = now;
      return {};
    }
  }
  // No PIN was offered, so this costs neither budget nor lockout, and there is no wait.
  if (header.empty()) return {Attempt::Kind::Wrong};
  return tryPin(header, peer, now);
}

StationPin::Outcome StationPin::Open(std::string_view pin, std::string_view peer, Clock::time_point now) {
  if (!enabled_) return {};
  std::lock_guard lock(mu_);
  auto attempt = tryPin(pin, peer, now);
  switch (attempt.kind) {
    case Attempt::Kind::Wrong:
      return {.kind = Outcome::Kind::Wrong, .wait = attempt.wait};
    case Attempt::Kind::Locked:
      return {.kind = Outcome::Kind::Locked, .wait = attempt.wait};
    case Attempt::Kind::Right:
      break;
  }
  // Idle sessions are dropped first, so a live one is closed only when the limit is still reached,
  // and then the one unused for longest.
  std::erase_if(sessions_, [&](const Session& s) { return now - s.lastUse > http::kSessionIdle; });
  if (sessions_.size() >= http::kMaxSessions)
    sessions_.erase(std::ranges::min_element(sessions_, {}, &Session::lastUse));
  Outcome out{.kind = Outcome::Kind::Opened, .token = newToken()};
  sessions_.push_back({out.token, now});
  return out;
}

Guard::Guard(std::string systemName, std::vector<std::string> extraNames, std::string_view pin)
    : systemName_(std::move(systemName)), extraNames_(std::move(extraNames)), pin_(pin) {}

std::optional<Refusal> Guard::Check(const RequestFacts& r, std::string_view peer) {
  // A request without a Host header comes from no browser, so no page can
  // have rebound a name to it.
  if (r.host && !IsOwnHost(*r.host, systemName_, extraNames_)) return Refusal{421, kMisdirected};
  // Comes before the PIN, so a page on another site cannot use up tries or lock out the browser's
  // address.
  if (IsCrossSite(r)) return Refusal{403, kCrossSite};
  // The session route passes without a PIN here. Its path is compared with one trailing slash
  // dropped, as the router does, so both spellings are treated alike.
  if (!pin_.Enabled() || !r.acts || support::EqualFold(routePath(r.path), kSessionRoute)) return std::nullopt;
  auto attempt = pin_.Admits(r.pin, CookieValue(r.cookie, kSessionCookie), peer, StationPin::Clock::now());
  switch (attempt.kind) {
    case StationPin::Attempt::Kind::Right:
      return std::nullopt;
    case StationPin::Attempt::Kind::Wrong:
      return Refusal{401, kPinRequired, RetryAfter(attempt.wait)};
    case StationPin::Attempt::Kind::Locked:
      return Refusal{429, kPinLocked, RetryAfter(attempt.wait)};
  }
  return std::nullopt;
}

std::chrono::seconds RetryAfter(std::chrono::milliseconds wait) {
  if (wait <= std::chrono::milliseconds::zero()) return std::chrono::seconds{0};
  // Rounded up, 1500 ms becomes 2 s; rounded down, a client that waits as told would return while
  // still locked out.
  return std::chrono::ceil<std::chrono::seconds>(wait);
}

std::string SystemHostName() {
  std::array<char, 256> name{};
  // One byte is held back so that the zeroed array always ends the text, even if a long name is
  // cut. On failure the empty name makes IsOwnHost skip the system name.
  if (::gethostname(name.data(), name.size() - 1) != 0) return {};
  return std::string(name.data());
}

}  // namespace apiserver::api
