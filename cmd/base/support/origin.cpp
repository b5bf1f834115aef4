/*
 * Reads scheme, host and port off the front of a text and compares such triples. Two front readers
 * do the work: splitFront takes host[:port], and originFront reads a scheme and, if asked, a user
 * part before handing over to it. Both give back what they left unread through rest, so the caller
 * decides what may follow: nothing, or a path, query or fragment. Scheme and host are views into
 * the caller's text (OwnOrigin's scheme is a literal), so that text must outlive the result.
 */
#include "base/support/origin.h"

#include "base/support/text.h"

#include <algorithm>
#include <charconv>

namespace apiserver::support {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool isNameChar(char c) { return isAlpha(c) || isDigit(c) || c == '.' || c == '-' || c == '_' || c == '~'; }

bool isScheme(std::string_view s) {
  return !s.empty() && isAlpha(s.front()) &&
         std::ranges::all_of(s, [](char c) { return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.'; });
}

// At most five digits, so the value cannot overflow and from_chars needs no check of its own.
// Refusing 0 here leaves port 0 free to mean that none was given.
std::optional<unsigned> parsePort(std::string_view digits) {
  if (digits.empty() || digits.size() > 5 || !std::ranges::all_of(digits, isDigit)) return std::nullopt;
  unsigned port = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (port == 0 || port > 65535) return std::nullopt;
  return port;
}

// host[:port] at the front of text; rest is what follows it. An empty port is
// taken only where emptyPort allows it.
std::optional<Authority> splitFront(std::string_view text, bool emptyPort, std::string_view& rest) {
  Authority a;
  std::size_t end = 0;
  if (text.starts_with('[')) {
    end = text.find(']');
    if (end == std::string_view::npos || end == 1) return std::nullopt;
    auto inside = text.substr(1, end - 1);
    if (!std::ranges::all_of(inside, [](char c) { return isHex(c) || c == ':' || c == '.'; })) return std::nullopt;
    ++end;
  } else {
    while (end < text.size() && isNameChar(text[end])) ++end;
    if (end == 0) return std::nullopt;
  }
  // The brackets stay part of the host: "[::1]:8080" gives host "[::1]" and port 8080.
  a.host = text.substr(0, end);
  rest = text.substr(end);
  if (!rest.starts_with(':')) return a;
  // Counts from the colon, so 1 means that no digit follows it; for ":8080" it ends at 5 and the
  // port is the four characters from index 1.
  std::size_t digits = 1;
  while (digits < rest.size() && isDigit(rest[digits])) ++digits;
  if (digits == 1 && emptyPort) {
    rest.remove_prefix(1);
    return a;
  }
  auto port = parsePort(rest.substr(1, digits - 1));
  if (!port) return std::nullopt;
  a.port = *port;
  rest.remove_prefix(digits);
  return a;
}

unsigned defaultPort(std::string_view scheme) {
  if (EqualFold(scheme, "http")) return 80;
  if (EqualFold(scheme, "https")) return 443;
  return 0;
}

// scheme://host[:port] at the front of text; rest is what follows it. With
// withUser, a user part (user[:password]@) may stand before the host.
std::optional<Origin> originFront(std::string_view text, std::string_view& rest, bool withUser = false) {
  auto sep = text.find("://");
  if (sep == std::string_view::npos || !isScheme(text.substr(0, sep))) return std::nullopt;
  std::string_view after = text.substr(sep + 3);
  if (withUser) {
    auto at = after.substr(0, after.find_first_of("/?#")).rfind('@');
    if (at != std::string_view::npos) after.remove_prefix(at + 1);
  }
  auto authority = splitFront(after, false, rest);
  if (!authority) return std::nullopt;
  Origin o{.scheme = text.substr(0, sep), .host = authority->host, .port = authority->port};
  if (o.port == 0) o.port = defaultPort(o.scheme);
  return o;
}

// The origin of an address that may go on with a path, a query or a fragment.
std::optional<Origin> originBeforePath(std::string_view text, bool withUser) {
  std::string_view rest;
  auto o = originFront(text, rest, withUser);
  if (!o) return std::nullopt;
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') return std::nullopt;
  return o;
}

}  // namespace

std::optional<Authority> SplitAuthority(std::string_view text) {
  std::string_view rest;
  auto a = splitFront(text, true, rest);
  if (!a || !rest.empty()) return std::nullopt;
  return a;
}

std::optional<Origin> OwnOrigin(std::string_view host) {
  auto a = SplitAuthority(host);
  if (!a) return std::nullopt;
  // The station speaks plain HTTP.
  return Origin{.scheme = "http", .host = a->host, .port = a->port != 0 ? a->port : 80};
}

std::optional<Origin> ParseOrigin(std::string_view text) {
  std::string_view rest;
  auto o = originFront(text, rest);
  if (!o || !rest.empty()) return std::nullopt;
  return o;
}

std::optional<Origin> RefererOrigin(std::string_view text) { return originBeforePath(text, false); }

std::optional<Origin> AddressOrigin(std::string_view text) { return originBeforePath(text, true); }

bool SameOrigin(const Origin& a, const Origin& b) {
  return a.port == b.port && EqualFold(a.scheme, b.scheme) && EqualFold(a.host, b.host);
}

}  // namespace apiserver::support
