/*
 * Decides from a request's head whether it may go on, and keeps the PIN state behind that
 * decision. Guard::Check tests the Host name, then the signs of another site, then the PIN, and
 * the first test that fails gives the Refusal. IsActing narrows the last two tests to requests
 * that act, so a plain read needs only a good Host. StationPin keeps its sessions and wrong tries
 * under one mutex: Open turns a PIN into a token, and Admits later accepts that token or the PIN
 * itself.
 */
#include "webserver/guard.h"

#include "models/support/text.h"
#include "webserver/limits.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sodium.h>
#include <unistd.h>

#include <boost/url/parse.hpp>

#include <algorithm>
#include <array>
#include <charconv>

namespace webserver {

namespace {

bool sodiumReady() {
  // sodium_init returns 1 when it has already run, so only a negative result is a failure. The
  // static makes the call happen once, even with several threads arriving together.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// A Host header's name and port; none when it is not host[:port].
struct Authority {
  std::string_view host;
  unsigned port = 0;  // 0: none given
};

std::optional<unsigned> parsePort(std::string_view digits) {
  if (digits.empty()) return 0u;  // "host:" names the default port
  unsigned port = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  // The whole text must be digits: from_chars stops at the first other character, so "80x" leaves
  // end short and is refused, while "65536" parses but fails the range check.
  if (ec != std::errc() || end != digits.data() + digits.size() || port > 65535) return std::nullopt;
  return port;
}

std::optional<Authority> splitHost(std::string_view text) {
  Authority a;
  std::string_view rest;
  if (text.starts_with('[')) {
    auto close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // The brackets stay in host, because isIpLiteral tells IPv6 by them and a URL's encoded host
    // has them too. "[::1]:8080" gives the host "[::1]" and the rest ":8080".
    a.host = text.substr(0, close + 1);
    rest = text.substr(close + 1);
  } else {
    auto colon = text.find(':');
    // Without a colon, find gives npos and substr takes the whole text. An unbracketed "::1" has
    // its first colon at 0, so its host comes out empty and is refused below.
    a.host = text.substr(0, colon);
    if (colon != std::string_view::npos) rest = text.substr(colon);
  }
  if (a.host.empty()) return std::nullopt;
  if (!rest.empty()) {
    if (rest.front() != ':') return std::nullopt;
    auto port = parsePort(rest.substr(1));
    if (!port) return std::nullopt;
    a.port = *port;
  }
  return a;
}

bool isIpLiteral(std::string_view host) {
  // inet_pton needs a terminated string, which a string_view does not promise, hence the copy. For
  // IPv4 it takes only the full dotted form, so "127.1" is not a literal here.
  std::string text(host);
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

bool isApi(std::string_view path) {
  // The slash is part of the comparison, so that a path such as "/apiary" is not taken for the
  // API.
  return support::EqualFold(path, "/api") || (path.size() >= 5 && support::EqualFold(path.substr(0, 5), "/api/"));
}

// The routes that act on a GET (and so on a HEAD, which runs the GET route).
bool isActingGet(std::string_view path) {
  path = routePath(path);
  for (std::string_view route : {"/api/poweroff", "/api/mesuretrigger", "/api/calibrationtrigger"})
    if (support::EqualFold(path, route)) return true;
  return false;
}

unsigned defaultPort(std::string_view scheme) {
  if (support::EqualFold(scheme, "http") || support::EqualFold(scheme, "ws")) return 80;
  if (support::EqualFold(scheme, "https") || support::EqualFold(scheme, "wss")) return 443;
  // An unknown scheme gives 0, which matches no Host in sameAuthority, since a Host without a port
  // counts as 80 there.
  return 0;
}

// Whether the address in an Origin or Referer names the same host and port as
// the Host header. Anything that cannot be read ("null", a broken address)
// does not.
bool sameAuthority(std::string_view address, std::optional<std::string_view> hostHeader) {
  if (!hostHeader) return false;
  auto host = splitHost(*hostHeader);
  if (!host) return false;
  auto url = boost::urls::parse_uri(address);
  if (!url || !url->has_authority()) return false;
  unsigned port = url->has_port() ? url->port_number() : defaultPort(url->scheme());
  unsigned hostPort = host->port != 0 ? host->port : 80;  // the station speaks plain HTTP
  std::string_view urlHost(url->encoded_host().data(), url->encoded_host().size());
  return port == hostPort && support::EqualFold(withoutTrailingDot(urlHost), withoutTrailingDot(host->host));
}

// The first wrong PIN costs kPinFirstDelay and each further one twice the last, up to
// kPinLastDelay. For wrong = 3 the loop doubles twice, giving four times the first delay unless
// the cap comes sooner. Stopping at the cap also keeps a large count from overflowing the delay.
std::chrono::milliseconds lockout(unsigned wrong) {
  std::chrono::milliseconds delay = kPinFirstDelay;
  for (unsigned i = 1; i < wrong && delay < kPinLastDelay; ++i) delay *= 2;
  return std::min<std::chrono::milliseconds>(delay, kPinLastDelay);
}

std::array<unsigned char, 32> hashOf(std::string_view text) {
  std::array<unsigned char, 32> out{};
  crypto_generichash(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(), nullptr,
                     0);
  return out;
}

std::string newToken() {
  std::array<unsigned char, 32> random{};
  randombytes_buf(random.data(), random.size());
  // sodium_bin2hex writes two characters a byte and a closing zero, so 32 bytes need 65 places;
  // pop_back then drops the zero and leaves 64 characters.
  std::string hex(random.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), random.data(), random.size());
  hex.pop_back();
  return hex;
}

}  // namespace

bool IsOwnHost(std::string_view host, std::string_view systemName, std::span<const std::string> extraNames) {
  auto a = splitHost(host);
  if (!a) return false;
  if (isIpLiteral(a->host)) return true;
  std::string_view name = withoutTrailingDot(a->host);
  if (support::EqualFold(name, "localhost")) return true;
  systemName = withoutTrailingDot(systemName);
  if (!systemName.empty()) {
    if (support::EqualFold(name, systemName)) return true;
    // 6 is the length of ".local": for the system name "box" only a name of 9 characters is
    // compared further, as "box.local" is. The length test also keeps both substr calls within the
    // name.
    if (name.size() == systemName.size() + 6 && support::EqualFold(name.substr(0, systemName.size()), systemName) &&
        support::EqualFold(name.substr(systemName.size()), ".local"))
      return true;
  }
  return std::ranges::any_of(extraNames, [&](const std::string& extra) {
    return !extra.empty() && support::EqualFold(name, withoutTrailingDot(extra));
  });
}

bool IsActing(Method method, std::string_view path) {
  if (!isApi(path)) return false;
  switch (method) {
    case Method::Get:
    case Method::Head:
      return isActingGet(path);
    case Method::Options:
      return false;
    // Whatever is not listed above counts as acting, so a Method added later meets the cross-site
    // and PIN tests until it is sorted in here.
    default:
      return true;
  }
}

bool IsCrossSite(const RequestFacts& r) {
  if (!IsActing(r.method, r.path)) return false;
  // The first of these headers that is present decides alone: with Sec-Fetch-Site "same-origin"
  // the Origin is not looked at any more.
  if (!r.secFetchSite.empty())
    return support::EqualFold(r.secFetchSite, "cross-site") || support::EqualFold(r.secFetchSite, "same-site");
  if (!r.origin.empty()) return !sameAuthority(r.origin, r.host);
  // A GET from an <img> or a link carries no Origin, only where it came from.
  if (!r.referer.empty() && isActingGet(r.path)) return !sameAuthority(r.referer, r.host);
  return false;
}

std::string_view CookieValue(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    auto end = header.find(';');
    std::string_view pair = header.substr(0, end);
    // Moved on before the pair is judged, so that the continue below cannot meet the same pair
    // again.
    header = end == std::string_view::npos ? std::string_view{} : header.substr(end + 1);
    while (!pair.empty() && (pair.front() == ' ' || pair.front() == '\t')) pair.remove_prefix(1);
    auto eq = pair.find('=');
    // Names must match exactly, letter case included, and the first match wins. Only the first '='
    // splits the pair, so a value may contain more of them.
    if (eq == std::string_view::npos || pair.substr(0, eq) != name) continue;
    std::string_view value = pair.substr(eq + 1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    return value;
  }
  return {};
}

StationPin::StationPin(std::string_view pin) : enabled_(!pin.empty()) {
  // hashOf and newToken do not initialise sodium themselves; they are reached only with a PIN set,
  // and so after this call.
  if (enabled_ && sodiumReady()) hash_ = hashOf(pin);
}

bool StationPin::tryPin(std::string_view pin, std::string_view peer, Clock::time_point now,
                        std::chrono::milliseconds& wait) {
  auto it = tries_.find(std::string(peer));
  // During a lockout even the right PIN is turned away, but the attempt is not counted and does
  // not lengthen the wait.
  if (it != tries_.end() && now < it->second.lockedUntil) {
    // Rounded up, so that a client that waits exactly this long is not still locked out by a
    // fraction of a millisecond.
    wait = std::chrono::ceil<std::chrono::milliseconds>(it->second.lockedUntil - now);
    return false;
  }
  auto given = hashOf(pin);
  if (sodium_memcmp(given.data(), hash_.data(), hash_.size()) == 0) {
    // A right PIN wipes the count, so the next wrong one from this address starts again at the
    // first delay.
    if (it != tries_.end()) tries_.erase(it);
    return true;
  }
  if (it == tries_.end()) {
    // Keeps the map from growing with every new address. When it is full, the address whose last
    // wrong PIN lies furthest back makes room, and its count goes with it.
    if (tries_.size() >= kPinAddresses) {
      auto oldest = std::ranges::min_element(tries_, {}, [](const auto& e) { return e.second.last; });
      tries_.erase(oldest);
    }
    it = tries_.emplace(std::string(peer), Tries{}).first;
  }
  Tries& t = it->second;
  ++t.wrong;
  wait = lockout(t.wrong);
  t.lockedUntil = now + wait;
  t.last = now;
  return false;
}

bool StationPin::Admits(std::string_view header, std::string_view cookie, std::string_view peer,
                        Clock::time_point now) {
  if (!enabled_) return true;
  std::lock_guard lock(mu_);
  // Idle sessions go first, so the search below can find only live ones. A match renews lastUse,
  // so the limit runs from the last use and not from the opening.
  std::erase_if(sessions_, [&](const Session& s) { return now - s.lastUse > kSessionIdle; });
  if (!cookie.empty()) {
    // Every live token is compared in full, so the time taken tells nothing.
    Session* found = nullptr;
    for (auto& s : sessions_)
      if (s.token.size() == cookie.size() && sodium_memcmp(s.token.data(), cookie.data(), cookie.size()) == 0)
        found = &s;
    if (found) {
      found->lastUse = now;
      return true;
    }
  }
  // No PIN at all is not a wrong PIN: were it counted, a page whose session had run out would lock
  // its own address out.
  if (header.empty()) return false;
  std::chrono::milliseconds wait{0};
  // The wait is dropped here, since the caller learns only yes or no; Open is the one that passes
  // it on. A PIN accepted this way opens no session.
  return tryPin(header, peer, now, wait);
}

StationPin::Outcome StationPin::Open(std::string_view pin, std::string_view peer, Clock::time_point now) {
  if (!enabled_) return {};
  std::lock_guard lock(mu_);
  Outcome out;
  if (!tryPin(pin, peer, now, out.wait)) {
    out.kind = Outcome::Kind::Wrong;
    return out;
  }
  std::erase_if(sessions_, [&](const Session& s) { return now - s.lastUse > kSessionIdle; });
  // Idle sessions are already gone, so a live one is ended only when the list is still full; the
  // one unused for longest goes.
  if (sessions_.size() >= kMaxSessions) sessions_.erase(std::ranges::min_element(sessions_, {}, &Session::lastUse));
  out.kind = Outcome::Kind::Opened;
  out.token = newToken();
  sessions_.push_back({out.token, now});
  return out;
}

Guard::Guard(std::string systemName, std::vector<std::string> extraNames, std::string_view pin)
    : systemName_(std::move(systemName)), extraNames_(std::move(extraNames)), pin_(pin) {}

std::optional<Refusal> Guard::Check(const RequestFacts& r, std::string_view peer) {
  // A request without a Host header comes from no browser, so no page can
  // have rebound a name to it.
  if (r.host && !IsOwnHost(*r.host, systemName_, extraNames_)) return Refusal{421, kMisdirected};
  if (IsCrossSite(r)) return Refusal{403, kCrossSite};
  // The session route passes without a PIN because the PIN is handed in there; otherwise no
  // session could ever be opened. It has still been through the host and cross-site tests above.
  if (!pin_.Enabled() || !IsActing(r.method, r.path) || support::EqualFold(routePath(r.path), kSessionRoute))
    return std::nullopt;
  if (!pin_.Admits(r.pin, CookieValue(r.cookie, kSessionCookie), peer, StationPin::Clock::now()))
    return Refusal{401, kPinRequired};
  return std::nullopt;
}

std::string SystemHostName() {
  std::array<char, 256> name{};
  // The last byte is kept out of the size and stays zero, so the name is terminated even where
  // gethostname cuts a long one short without ending it.
  if (::gethostname(name.data(), name.size() - 1) != 0) return {};
  return std::string(name.data());
}

}  // namespace webserver
