#pragma once
// One HTTP exchange with the ERP's SOAP service.
//
// Thread-safety: any thread may exchange at any time; connections are kept in
// one process-wide pool and reused by later exchanges with the same server.

#include "base/httpclient/client.h"
#include "domain/erp/response.h"
#include "domain/erp/soapauthdata.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <stop_token>
#include <string>
#include <string_view>

namespace apiserver::erp {

// Limits of one exchange. A connection is reused when the pool holds one.
struct PostLimits {
  std::chrono::milliseconds connect{30000};    // reaching the server
  std::chrono::milliseconds handshake{10000};  // the TLS handshake of an https address
  std::chrono::milliseconds reply{30000};      // from sending the request to the reply's end
  std::stop_token stop;                        // a stop ends the exchange at once
};

// The limits with the reply limit of the settings file: replyTimeout seconds
// (ReplyTimeout), the default when it is not above zero.
PostLimits DefaultPostLimits(std::int64_t replyTimeout);

// Why an exchange gave no reply to read.
struct PostFailure {
  enum class Kind : std::uint8_t {
    Unreached,  // no reply: the address, the connection, a limit, the transport
    Refused,    // the server replied, with a fault (status 500) or a body that does not decode
    Cancelled,  // the limits' stop came first
  };
  Kind kind = Kind::Unreached;
  std::string text;  // as logged
};

// Posts payload to settings.Url with the settings' Authorization and reads the
// answer. Every failure is logged: a URL that does not parse, a transport
// error or timeout, status 500, a reply that does not decode. Any other status
// is decoded. Sent through http.
std::expected<Response, PostFailure> Post(httpclient::Client& http, const SOAPAuthData& settings,
                                          std::string_view payload, const PostLimits& limits);

}  // namespace apiserver::erp
