/*
 * Tests the ERP address with a single GET and reports success and failure alike in a ProbeResult.
 * The address is checked first, then the request is timed, and the result is filled from the error
 * or the reply. The request uses the address as given, while the result holds its masked form.
 */
#include "domain/erp/probe.h"

#include "base/httpclient/client.h"
#include "base/record/validate.h"
#include "base/support/support.h"

#include <chrono>

namespace apiserver::erp {

namespace {

// A test the operator waits for: shorter than a delivery may take.
const httpclient::Limits kProbeLimits{.connect = std::chrono::milliseconds(5000),
                                      .handshake = std::chrono::milliseconds(5000),
                                      .reply = std::chrono::milliseconds(10000),
                                      .stall = std::chrono::milliseconds(10000)};

// Judges by the wording of the error. The search is case-sensitive, so "SSL" and "ssl" are listed
// separately.
bool isTlsFailure(std::string_view text) {
  return text.find("certificate") != std::string_view::npos || text.find("TLS") != std::string_view::npos ||
         text.find("handshake") != std::string_view::npos || text.find("SSL") != std::string_view::npos ||
         text.find("ssl") != std::string_view::npos;
}

}  // namespace

ProbeResult Probe(httpclient::Client& http, const SOAPAuthData& s) {
  ProbeResult r{.Url = support::MaskedAddress(s.Url)};
  if (!record::IsHttpURL(s.Url)) {
    r.Error = "address is not http or https";
    return r;
  }
  const bool https = s.Url.size() >= 6 && (s.Url[4] == 's' || s.Url[4] == 'S');
  httpclient::Request request{.method = "GET", .url = s.Url};
  if (!s.BasicAuth.empty()) request.headers.emplace_back("Authorization", s.BasicAuth);
  auto start = std::chrono::steady_clock::now();
  // The body does not matter: only as much as arrives is taken, and dropped.
  auto reply = http.Send(request, kProbeLimits, [](std::string_view) { return true; });
  // Taken before the outcome is looked at, so a failed attempt reports its duration too.
  r.Millis = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  if (!reply) {
    r.Error = reply.error().text;
    if (https && isTlsFailure(r.Error)) r.Certificate = reply.error().text;
    return r;
  }
  r.Reachable = true;
  r.Status = reply->status;
  if (https) r.Certificate = "trusted";
  return r;
}

}  // namespace apiserver::erp
