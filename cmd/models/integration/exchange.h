#pragma once
// One HTTP exchange with the ERP's SOAP service.
//
// Thread-safety: any thread may exchange at any time; connections are kept in
// one process-wide pool and reused by later exchanges with the same server.

#include "models/integration/response.h"
#include "models/integration/soapauthdata.h"

#include <chrono>
#include <optional>
#include <string_view>

namespace integration {

// Limits of one exchange. A connection is reused when the pool holds one.
struct ExchangeLimits {
  std::chrono::milliseconds connect{30000};    // reaching the server
  std::chrono::milliseconds handshake{10000};  // the TLS handshake of an https address
  std::chrono::milliseconds reply{30000};      // from sending the request to the reply's end
};

// The limits with the reply limit of the settings file (ReplyTimeout seconds).
ExchangeLimits DefaultExchangeLimits();

// Posts payload to settings.Url with the settings' Authorization and reads the
// answer. None on every failure, each logged: a URL that does not parse, a
// transport error or timeout, status 500, a reply that does not decode. Any
// other status is decoded.
std::optional<Response> doExchangeWith1C(const SOAPAuthData& settings, std::string_view payload);
std::optional<Response> doExchangeWith1C(const SOAPAuthData& settings, std::string_view payload,
                                         const ExchangeLimits& limits);

}  // namespace integration
