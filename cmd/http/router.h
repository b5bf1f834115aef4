#pragma once
// The route table: which route answers a method and a path. Built once at
// start-up, then only read, so any number of sessions may match at once.

#include "http/context.h"
#include "tasks/hub/hub.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace apiserver::api {
class Guard;
}  // namespace apiserver::api

namespace apiserver::http {

// The methods the server accepts, in the order an Allow header lists them.
enum class Method : std::uint8_t { Get, Head, Post, Put, Delete, Connect, Options, Trace, Patch };

// None for any other method, including other spellings of these (methods are case-sensitive).
std::optional<Method> ParseMethod(std::string_view text);
std::string_view MethodName(Method m);

// Runs on the handler pool and may block; writes exactly one reply into the context.
using Handler = std::function<void(Context&)>;

// What a WebSocket route does with the connections it accepts. onOpen and
// onClose run on the handler pool (they may wait for the hub); onMessage runs on
// the connection's own strand and must not block. A connection is read only
// after onOpen has returned, and onClose follows its last message.
struct WebSocketHandler {
  std::function<void(const std::shared_ptr<hub::WebSocketClient>&)> onOpen;
  std::function<void(int frameType, std::string_view payload)> onMessage;
  std::function<void(const std::shared_ptr<hub::WebSocketClient>&)> onClose;
};

class StaticMount;

struct PatternSegment {
  enum class Kind : std::uint8_t { Literal, Param, OptionalParam };
  Kind kind;
  std::string text;  // a literal as written, or the parameter's name
};

struct Route {
  // Call runs `handler`; an enumerator named Handler would shadow the type.
  enum class Kind : std::uint8_t { Call, WebSocket, Static };
  Kind kind = Kind::Call;
  Method method = Method::Get;
  std::string pattern;  // as registered; for a mount its prefix
  std::vector<PatternSegment> segments;
  Handler handler;
  WebSocketHandler webSocket;
  std::shared_ptr<const StaticMount> mount;
  // The largest request body the route takes; 0: it takes none, and a request
  // that comes with one is refused from its head.
  std::uint64_t bodyLimit = 0;
};

struct RouteMatch {
  const Route* route = nullptr;
  std::vector<std::pair<std::string, std::string>> params;  // as written in the path
  std::string_view rest;                                    // a mount's part of the path after its prefix
};

class Router {
 public:
  // Patterns are paths whose segments may be ":name" (exactly one segment) or
  // ":name?" (one segment or none). Letter case and one trailing slash are
  // ignored when matching. POST, PUT and PATCH routes take a body of up to
  // kBodyLimit; the others take none.
  void Add(Method method, std::string_view pattern, Handler handler);
  void Get(std::string_view pattern, Handler handler) { Add(Method::Get, pattern, std::move(handler)); }
  void Post(std::string_view pattern, Handler handler) { Add(Method::Post, pattern, std::move(handler)); }
  void Put(std::string_view pattern, Handler handler) { Add(Method::Put, pattern, std::move(handler)); }
  void Delete(std::string_view pattern, Handler handler) { Add(Method::Delete, pattern, std::move(handler)); }
  void Patch(std::string_view pattern, Handler handler) { Add(Method::Patch, pattern, std::move(handler)); }

  // A GET route behind the WebSocket upgrade.
  void WebSocket(std::string_view pattern, WebSocketHandler handler);

  // Serves the files beneath root (relative to the working directory) under prefix.
  void Static(std::string_view prefix, std::string root);

  // The routes that may answer, in order of precedence: each static mount that
  // matches before the first handler or WebSocket route (a mount declines when
  // it has no such file), then that route. GET routes answer HEAD too.
  std::vector<RouteMatch> Match(Method method, std::string_view path) const;

  // The methods whose handler or WebSocket routes match path, as an Allow
  // header lists them; empty when there are none. Static mounts do not count.
  std::string Allowed(std::string_view path) const;

  // Checks every request's head before any route answers; without one, every
  // request passes.
  void SetGuard(std::shared_ptr<api::Guard> guard) { guard_ = std::move(guard); }
  api::Guard* GetGuard() const { return guard_.get(); }

 private:
  std::vector<Route> routes_;
  std::shared_ptr<api::Guard> guard_;
};

// The HTTP application: its route table; every server option is a default.
using App = Router;

// The path part of a request target: no query, the path of an absolute form.
std::string_view PathOf(std::string_view target);

}  // namespace apiserver::http
