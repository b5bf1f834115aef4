/*
 * Compiles route patterns into segments as routes are added, and matches request paths against
 * them. Match and Allowed share one recursive matcher for handler and WebSocket routes, while
 * static mounts are compared by prefix alone. Routes are tried in the order they were added, so
 * that order decides which one answers. The matches point into the route table and the caller's
 * path, so both must outlive them.
 */
#include "http/router.h"

#include "base/support/text.h"
#include "http/limits.h"
#include "http/staticfiles.h"

#include <array>
#include <cstddef>

namespace apiserver::http {

namespace {

// Indexed by the value of Method: ParseMethod casts an index to the enum, and MethodName and
// Allowed go the other way. The order here must therefore follow the enum's.
constexpr std::array<std::string_view, 9> kMethodNames{"GET",     "HEAD",    "POST",  "PUT",  "DELETE",
                                                       "CONNECT", "OPTIONS", "TRACE", "PATCH"};

// "/a/b/" and "/a/b" name the same resource; "/" stays itself.
std::string_view withoutTrailingSlash(std::string_view path) {
  // Takes off one slash at most: "/a//" becomes "/a/", which still ends in an empty segment.
  if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

// The segments are views into path. "/a/b/" gives "a" and "b", "/a//b" gives "a", "" and "b", and
// "/" gives none. A path without a leading slash gives none either, so callers must tell it from
// "/" themselves.
std::vector<std::string_view> splitSegments(std::string_view path) {
  std::vector<std::string_view> out;
  path = withoutTrailingSlash(path);
  if (path.empty() || path.front() != '/') return out;
  path.remove_prefix(1);
  if (path.empty()) return out;
  while (true) {
    auto slash = path.find('/');
    // At the last segment slash is npos and substr takes all that is left, so it is stored before
    // the loop ends.
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

// The segments own their text, so the pattern need not outlive the call. A missing leading slash
// is added: "a/:id?" becomes the literal "a" and the optional parameter "id".
std::vector<PatternSegment> compile(std::string_view pattern) {
  std::vector<PatternSegment> out;
  std::string normal(pattern);
  if (normal.empty() || normal.front() != '/') normal.insert(normal.begin(), '/');
  for (auto seg : splitSegments(normal)) {
    // A lone ":" stays a literal, and ":?" is a required parameter named "?", since an optional
    // one needs a name before its mark.
    if (seg.size() > 1 && seg.front() == ':') {
      if (seg.back() == '?' && seg.size() > 2)
        out.push_back({PatternSegment::Kind::OptionalParam, std::string(seg.substr(1, seg.size() - 2))});
      else
        out.push_back({PatternSegment::Kind::Param, std::string(seg.substr(1))});
      continue;
    }
    out.push_back({PatternSegment::Kind::Literal, std::string(seg)});
  }
  return out;
}

using Params = std::vector<std::pair<std::string, std::string>>;

// Backtracks only over optional parameters, so it stays linear for real tables.
bool matchFrom(const std::vector<PatternSegment>& pattern, std::size_t p, const std::vector<std::string_view>& segs,
               std::size_t s, Params& params) {
  // Pattern and path must run out together; segments left over mean no match.
  if (p == pattern.size()) return s == segs.size();
  const auto& seg = pattern[p];
  switch (seg.kind) {
    case PatternSegment::Kind::Literal:
      // The bound is tested before segs[s] is read. Literals ignore letter case, while parameter
      // values keep theirs.
      return s < segs.size() && support::EqualFold(segs[s], seg.text) && matchFrom(pattern, p + 1, segs, s + 1, params);
    case PatternSegment::Kind::Param:
    case PatternSegment::Kind::OptionalParam: {
      // An empty segment fills no parameter, so "/a//b" does not match "/a/:x/b".
      if (s < segs.size() && !segs[s].empty()) {
        params.emplace_back(seg.text, std::string(segs[s]));
        if (matchFrom(pattern, p + 1, segs, s + 1, params)) return true;
        // Undoes the failed try, so that params holds only what the successful path through the
        // pattern took.
        params.pop_back();
      }
      if (seg.kind == PatternSegment::Kind::Param) return false;
      // A skipped optional parameter is still recorded, with an empty value. For "/a/:x?/b" and
      // the path "/a/b", x first takes "b", the literal then finds no segment, x is taken back and
      // set empty, and the literal matches "b".
      params.emplace_back(seg.text, std::string());
      if (matchFrom(pattern, p + 1, segs, s, params)) return true;
      params.pop_back();
      return false;
    }
  }
  return false;
}

// A mount's prefix matches whole segments: "/public" takes "/public/x" but not "/publicity".
std::optional<std::string_view> mountRest(std::string_view prefix, std::string_view path) {
  if (path.size() < prefix.size() || !support::EqualFold(path.substr(0, prefix.size()), prefix)) return std::nullopt;
  std::string_view rest = path.substr(prefix.size());
  if (!rest.empty() && rest.front() != '/') return std::nullopt;
  // The rest is empty or starts with a slash: under "/public", "/public/x" leaves "/x" and
  // "/public" leaves nothing.
  return rest;
}

// HEAD also reaches WebSocket routes, as those are stored with the method GET. A route added for
// HEAD does not answer GET.
bool answers(const Route& route, Method method) {
  return route.method == method || (method == Method::Head && route.method == Method::Get);
}

}  // namespace

std::optional<Method> ParseMethod(std::string_view text) {
  for (std::size_t i = 0; i < kMethodNames.size(); ++i)
    if (kMethodNames[i] == text) return static_cast<Method>(i);
  return std::nullopt;
}

std::string_view MethodName(Method m) { return kMethodNames[static_cast<std::size_t>(m)]; }

void Router::Add(Method method, std::string_view pattern, Handler handler, Acts acts) {
  Route r;
  r.kind = Route::Kind::Call;
  r.method = method;
  r.acts = method != Method::Get || acts == Acts::Yes;
  r.pattern = std::string(pattern);
  r.segments = compile(pattern);
  r.handler = std::move(handler);
  // Only the methods that send something take a body; every route, under /api
  // or not, takes the same small one.
  if (method == Method::Post || method == Method::Put || method == Method::Patch) r.bodyLimit = kBodyLimit;
  // Growing the vector may move the routes and leave the pointers from an earlier Match dangling,
  // so the table must be complete before it is used.
  routes_.push_back(std::move(r));
}

void Router::WebSocket(std::string_view pattern, WebSocketHandler handler) {
  Route r;
  r.kind = Route::Kind::WebSocket;
  r.method = Method::Get;
  r.pattern = std::string(pattern);
  r.segments = compile(pattern);
  r.webSocket = std::move(handler);
  routes_.push_back(std::move(r));
}

void Router::Static(std::string_view prefix, std::string root) {
  Route r;
  r.kind = Route::Kind::Static;
  r.method = Method::Get;
  // Kept without its trailing slash so that the root mount's prefix is empty.
  std::string p(withoutTrailingSlash(prefix));
  // With "/" kept as prefix, "/x" would leave "x", which mountRest declines for want of a slash;
  // the empty prefix leaves "/x".
  if (p == "/") p.clear();
  r.pattern = p;
  // The first mount creates the caches and later mounts share them.
  if (!caches_) caches_ = std::make_shared<StaticCaches>();
  r.mount = std::make_shared<StaticMount>(std::move(root), caches_);
  routes_.push_back(std::move(r));
}

std::vector<RouteMatch> Router::Match(Method method, std::string_view path) const {
  std::vector<RouteMatch> out;
  std::vector<std::string_view> segs;
  // The path is split at most once, and not at all when only static mounts fit the method.
  bool split = false;
  for (const auto& route : routes_) {
    if (!answers(route, method)) continue;
    if (route.kind == Route::Kind::Static) {
      // The search goes on after a mount, because it may turn out to have no such file.
      if (auto rest = mountRest(route.pattern, path)) out.push_back({&route, {}, *rest});
      continue;
    }
    if (!split) {
      segs = splitSegments(path);
      split = true;
    }
    // Without this, a target such as "*" would split into no segments and match the pattern "/".
    if (path.empty() || path.front() != '/') continue;
    Params params;
    if (!matchFrom(route.segments, 0, segs, 0, params)) continue;
    out.push_back({&route, std::move(params), {}});
    // Routes added after this one are not looked at, mounts included.
    break;
  }
  return out;
}

std::string Router::Allowed(std::string_view path) const {
  if (path.empty() || path.front() != '/') return {};
  auto segs = splitSegments(path);
  std::array<bool, kMethodNames.size()> allowed{};
  // Unlike Match, this does not stop at the first fit: the methods of all routes that fit the path
  // add up. A GET and a POST route give "GET, HEAD, POST", whichever was added first.
  for (const auto& route : routes_) {
    if (route.kind == Route::Kind::Static) continue;
    Params params;
    if (!matchFrom(route.segments, 0, segs, 0, params)) continue;
    allowed[static_cast<std::size_t>(route.method)] = true;
    if (route.method == Method::Get) allowed[static_cast<std::size_t>(Method::Head)] = true;
  }
  std::string out;
  for (std::size_t i = 0; i < allowed.size(); ++i) {
    if (!allowed[i]) continue;
    if (!out.empty()) out += ", ";
    out += kMethodNames[i];
  }
  return out;
}

// Static matches are passed over even though one may end up serving the file. Match adds at most
// one other route, as its last entry, and that one decides.
bool ActsOn(const std::vector<RouteMatch>& matches) {
  for (const auto& m : matches)
    if (m.route->kind != Route::Kind::Static) return m.route->acts;
  return false;
}

std::string_view PathOf(std::string_view target) {
  // An absolute form ("http://host/path") names its path after the authority.
  if (!target.empty() && target.front() != '/') {
    auto scheme = target.find("://");
    if (scheme != std::string_view::npos && target.find_first_of("/?") > scheme) {
      auto slash = target.find('/', scheme + 3);
      auto query = target.find('?', scheme + 3);
      if (slash == std::string_view::npos || (query != std::string_view::npos && query < slash)) return "/";
      target.remove_prefix(slash);
    }
  }
  return target.substr(0, target.find('?'));
}

}  // namespace apiserver::http
