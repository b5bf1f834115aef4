#pragma once
// Trying the ERP connection without delivering anything: one GET of the
// service address with the stored credentials, which shows whether the server
// can be reached, whether an https server's certificate is trusted, and how
// the server answers the credentials.

#include "base/httpclient/client.h"
#include "base/record/record.h"
#include "domain/erp/soapauthdata.h"

#include <cstdint>
#include <string>

namespace apiserver::erp {

struct ProbeResult {
  std::string Url;
  bool Reachable = false;    // a reply came back
  std::uint64_t Status = 0;  // its HTTP status; 0 without a reply
  std::string Certificate;   // "trusted" for https that passed the check, "" for http, else the failure
  std::string Error;         // why no reply came; empty when one did
  std::int64_t Millis = 0;   // how long the attempt took
};

// Probes s.Url (the effective address, settings defaults applied).
// Sent through http.
ProbeResult Probe(httpclient::Client& http, const SOAPAuthData& s);

}  // namespace apiserver::erp

template <>
struct apiserver::record::Traits<apiserver::erp::ProbeResult> {
  using P = apiserver::erp::ProbeResult;
  static constexpr std::string_view name = "ProbeResult";
  static constexpr auto fields = std::to_array<Field<P>>({
      {.name = "Url", .json = "url", .form = Json::Always, .member = &P::Url},
      {.name = "Reachable", .json = "reachable", .form = Json::Always, .member = &P::Reachable},
      {.name = "Status", .json = "status", .form = Json::Always, .member = &P::Status},
      {.name = "Certificate", .json = "certificate", .form = Json::Always, .member = &P::Certificate},
      {.name = "Error", .json = "error", .form = Json::Always, .member = &P::Error},
      {.name = "Millis", .json = "millis", .form = Json::Always, .member = &P::Millis},
  });
};
