/*
 * Builds the SOAP request for one measurement, posts it and translates the outcome into a
 * Delivery, marking the measurement along the way. The settings should already have passed through
 * Effective, since the post uses their HttpMethod and BasicAuth.
 */
#include "domain/erp/senddata.h"

#include "base/logging/log.h"
#include "domain/erp/post.h"
#include "domain/erp/soapauthdata.h"
#include "domain/erp/soaprequest.h"

#include <fmt/format.h>

namespace apiserver::erp {

namespace {

Delivery updateIntegrationStatus(measurement::Measurement& measure, const Response& r) {
  const auto& ret = r.Body.Measure.Return;
  logging::Printf("answer from 1C: status={} comment={} comment2={}\n", ret.Status, ret.Comment, ret.Comment2);
  // Compared byte for byte, so "ok" or "OK " counts as refused.
  if (ret.Status == "OK") {
    measure.IntegrationCompleted = "OK";
    return {.kind = Delivery::Kind::Accepted};
  }
  measure.IntegrationCompleted = "ERR";
  return {
      .kind = Delivery::Kind::Refused,
      .error = fmt::format("answer from 1C: status={} comment={} comment2={}", ret.Status, ret.Comment, ret.Comment2)};
}

Delivery::Kind kindOf(PostFailure::Kind k) {
  switch (k) {
    case PostFailure::Kind::Refused:
      return Delivery::Kind::Refused;
    case PostFailure::Kind::Cancelled:
      return Delivery::Kind::Cancelled;
    case PostFailure::Kind::Unreached:
      break;
  }
  return Delivery::Kind::Unreached;
}

}  // namespace

Delivery SendData(httpclient::Client& http, const SOAPAuthData& settings, std::int64_t replyTimeout,
                  measurement::Measurement& measure, std::stop_token stop) {
  if (measure.Barcode.empty()) return {};
  // Set before the exchange so that a failed post leaves "ERR" behind; an "OK" from an earlier
  // delivery does not survive a failed or cancelled repeat.
  measure.IntegrationCompleted = "ERR";
  std::string payload = GenerateSoapRequest(settings, measure);
  PostLimits limits = DefaultPostLimits(replyTimeout);
  limits.stop = std::move(stop);
  auto answer = Post(http, settings, payload, limits);
  if (!answer) return {.kind = kindOf(answer.error().kind), .error = answer.error().text};
  return updateIntegrationStatus(measure, *answer);
}

}  // namespace apiserver::erp
