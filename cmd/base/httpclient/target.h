#pragma once
// What one request goes to and what comes back from one hop, shared by the
// plain and the TLS side.

#include "base/errors/errors.h"
#include "base/httpclient/client.h"

#include <string>

namespace apiserver::httpclient {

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

std::shared_ptr<PlainSide> MakePlainSide();
// OpenSSL is loaded at the first https request (openssl.cpp); MakeTlsSide
// and SendTls only after it loaded.
errors::Status LoadOpenSsl();
std::shared_ptr<TlsSide> MakeTlsSide();

// One request on a connection of side's pool or a new one to the target; the
// body of a redirect to be followed is not kept.
Outcome SendPlain(PlainSide& side, const Request& r, const Target& t, const Limits& limits, const BodySink& sink,
                  bool followRedirect);
Outcome SendTls(TlsSide& side, const Request& r, const Target& t, const Limits& limits, const BodySink& sink,
                bool followRedirect);

}  // namespace apiserver::httpclient
