#pragma once
// The route table: which route answers a method and a path. Built once at
// start-up, then only read, so any number of sessions may match at once.

#include "http/context.h"
#include "tasks/hub/hub.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
// the connection's own thread and must not block. A connection is read only
// after onOpen has returned, and onClose follows its last message.
struct WebSocketHandler {
  std::function<void(const std::shared_ptr<hub::WebSocketClient>&)> onOpen;
  std::function<void(int frameType, std::string_view payload)> onMessage;
  std::function<void(const std::shared_ptr<hub::WebSocketClient>&)> onClose;
};

class StaticMount;
struct StaticCaches;

// Whether a route changes something (the station, its settings, the world
// outside) rather than only reads. Every route of a method other than GET acts.
enum class Acts : std::uint8_t { No, Yes };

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
  bool acts = false;
  // The largest request body the route takes; 0: it takes none, and a request
  // that comes with one is refused from its head.
  std::uint64_t bodyLimit = 0;
};

// A request's head as a check before every route sees it.
struct RequestHead {
  Method method = Method::Get;
  std::string_view path;  // without the query
  bool acts = false;      // whether the route that answers it acts
  std::string_view peer;  // the client's address, without its port
  // The value of the first field of that name; none when the head has none.
  std::function<std::optional<std::string_view>(std::string_view name)> field;
};

// A request turned away from its head.
struct Refusal {
  unsigned status;
  std::string_view text;
  std::chrono::seconds retryAfter{0};  // sent as Retry-After when set
};

using HeadCheck = std::function<std::optional<Refusal>(const RequestHead&)>;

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
  // kBodyLimit; the others take none. Only a GET route is told whether it
  // acts; a route of any other method always does.
  void Add(Method method, std::string_view pattern, Handler handler, Acts acts = Acts::Yes);
  void Get(std::string_view pattern, Handler handler, Acts acts = Acts::No) {
    Add(Method::Get, pattern, std::move(handler), acts);
  }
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
  void SetCheck(HeadCheck check) { check_ = std::move(check); }
  const HeadCheck& Check() const { return check_; }

 private:
  std::vector<Route> routes_;
  HeadCheck check_;
  // What the static mounts keep in memory, shared so that their bound is the table's.
  std::shared_ptr<StaticCaches> caches_;
};

// Whether the route that answers a request acts: the first handler or
// WebSocket route among matches. A request no route answers acts on nothing.
bool ActsOn(const std::vector<RouteMatch>& matches);

// The HTTP application: its route table; every server option is a default.
using App = Router;

// The path part of a request target: no query, the path of an absolute form.
std::string_view PathOf(std::string_view target);

}  // namespace apiserver::http
