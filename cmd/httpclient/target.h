#pragma once
// What one request goes to and what comes back from one hop, shared by the
// plain side in the program and the TLS side in its loadable module.

#include "httpclient/client.h"

#include <string>

namespace httpclient {

// Where a connection goes: what tells two servers apart.
struct Endpoint {
  bool tls = false;
  std::string host;  // as a name or an address, without brackets
  std::string port;
  std::string Key() const { return (tls ? "https://" : "http://") + host + ":" + port; }
};

struct Target {
  Endpoint endpoint;
  std::string hostHeader;  // as the address wrote it, port included
  std::string path;        // path and query
};

// The reply of one hop, or why there is none.
struct Outcome {
  std::expected<Reply, Error> reply;
  std::string location;          // where a redirect to be followed points
  bool answeredNothing = false;  // failed before the first byte of a reply
  bool reusable = false;
};

// The parts of an absolute http or https address.
std::expected<Target, Error> TargetOf(std::string_view url);

// One request on a pooled or new connection to the target; the body of a
// redirect to be followed is not kept.
Outcome SendPlain(const Request& r, const Target& t, const Limits& limits, const BodySink& sink, bool followRedirect);
Outcome SendTls(const Request& r, const Target& t, const Limits& limits, const BodySink& sink, bool followRedirect);

// The TLS side lives in a module of its own, loaded at the first https
// address: OpenSSL and the trusted certificates cost more memory than the rest
// of the station's libraries together, and a station whose ERP speaks plain
// http never needs them. The stamp keeps a module from another build out; the
// number goes up whenever these records change.
inline constexpr const char* kTlsModuleStamp = "httpclient-tls 1 " __VERSION__;
inline constexpr const char* kTlsModuleName = "apiserver-tls.so";

}  // namespace httpclient
