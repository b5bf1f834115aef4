#pragma once
// HTTP/1.1 requests to other servers: the ERP's SOAP service and the update
// files. Plain http and https; an https server must show a certificate the
// system trusts, issued for the name in the address.
//
// Thread-safety: any thread may send at any time through one Client. A
// connection left open after a complete reply goes back to the Client's pool of
// its kind, plain or TLS (two per server, for 90 seconds), and carries the next
// request to the same server.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace apiserver::httpclient {

inline constexpr std::chrono::milliseconds kNoLimit = std::chrono::milliseconds::max();

struct Limits {
  std::chrono::milliseconds connect{30000};    // finding and reaching the server
  std::chrono::milliseconds handshake{10000};  // the TLS handshake of an https address
  std::chrono::milliseconds reply = kNoLimit;  // from sending the request to the reply's end
  std::chrono::milliseconds stall = kNoLimit;  // longest wait for more of the reply
  // A stop requested here ends the request at once (Cancelled), whichever
  // step it is in, bar the name lookup, which the system bounds.
  std::stop_token stop;
};

struct Request {
  std::string_view method;  // "GET", "POST", ...
  std::string_view url;
  // Sent as given, after Host; Content-Length is added where there is a body.
  std::vector<std::pair<std::string_view, std::string_view>> headers;
  std::string_view body;
  int redirects = 0;  // redirects to follow; 0 gives the redirect itself as the reply
};

struct Reply {
  unsigned status = 0;
  std::string reason;
  std::string head;  // the status line and header fields, as HTTP writes them
  std::string body;  // empty when a sink took it
};

enum class Failure {
  Address,    // the URL does not parse
  Timeout,    // one of the limits ran out
  Transport,  // anything else between here and the server
  Refused,    // the sink would take no more of the body
  Cancelled,  // the caller's stop ended it
};

struct Error {
  Failure kind;
  std::string text;
};

// Takes the reply's body piece by piece; false ends the exchange as failed.
using BodySink = std::function<bool(std::string_view)>;

inline constexpr std::size_t kMaxBody = 16 << 20;

class PlainSide;  // the idle plain connections (plain.cpp)
class TlsSide;    // the idle TLS connections and the trusted certificates (tls.cpp)

// What requests to other servers share: the idle connections of each kind and
// the TLS context with the system's trusted certificates, loaded once, at the
// first https request: a station that posts over plain http never holds the
// certificates (a megabyte of heap) nor OpenSSL's tables. The
// Station owns one for the courier, the ERP test and the update download; it
// outlives every request sent through it.
class Client {
 public:
  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // One request and its final reply, whatever its status. Without a sink the
  // body is kept in the reply, up to kMaxBody bytes.
  std::expected<Reply, Error> Send(const Request& request, const Limits& limits, const BodySink& sink = {});

 private:
  // The TLS side once made; made by the first https request.
  TlsSide& tls();

  std::shared_ptr<PlainSide> plain_;
  std::once_flag tlsMade_;
  std::shared_ptr<TlsSide> tls_;
};

}  // namespace apiserver::httpclient
