/*
 * Posts one measurement to the ERP and turns the outcome into a Delivery. SendData prepares the
 * connection data, the request and the limits, then runs the exchange; a decoded answer goes to
 * updateIntegrationStatus and a failed exchange to kindOf. The verdict is written to the
 * measurement in memory, so storing it is up to the caller.
 */
#include "models/integration/senddata.h"

#include "logging/log.h"
#include "models/integration/exchange.h"
#include "models/integration/soapauthdata.h"
#include "models/integration/soaprequest.h"

#include <fmt/format.h>

namespace integration {

namespace {

Delivery updateIntegrationStatus(mesure::Mesure& measure, const Response& r) {
  const auto& ret = r.Body.Measure.Return;
  logging::Printf("answer from 1C: status={} comment={} comment2={}\n", ret.Status, ret.Comment, ret.Comment2);
  // The match is exact: "ok" in lower case counts as a refusal.
  if (ret.Status == "OK") {
    measure.IntegrationComplited = "OK";
    return {.kind = Delivery::Kind::Accepted};
  }
  measure.IntegrationComplited = "ERR";
  return {
      .kind = Delivery::Kind::Refused,
      .error = fmt::format("answer from 1C: status={} comment={} comment2={}", ret.Status, ret.Comment, ret.Comment2)};
}

Delivery::Kind kindOf(ExchangeFailure::Kind k) {
  switch (k) {
    case ExchangeFailure::Kind::Refused:
      return Delivery::Kind::Refused;
    case ExchangeFailure::Kind::Cancelled:
      return Delivery::Kind::Cancelled;
    // Leaves the switch for the final return, which also covers a value outside the enumerators.
    case ExchangeFailure::Kind::Unreached:
      break;
  }
  return Delivery::Kind::Unreached;
}

}  // namespace

Delivery SendData(db::Pool& pool, const settings::OneSIntegrationGroup& erp, mesure::Mesure& measure,
                  std::stop_token stop) {
  if (measure.Barcode.empty()) return {};
  // Set before the exchange, so each path without an "OK" answer leaves "ERR" behind.
  measure.IntegrationComplited = "ERR";
  SOAPAuthData settings = NewConnection(pool, erp);
  std::string payload = generateSOAPRequest(settings, measure);
  ExchangeLimits limits = DefaultExchangeLimits(erp.ReplyTimeout);
  limits.stop = std::move(stop);
  auto answer = doExchangeWith1C(settings, payload, limits);
  if (!answer) return {.kind = kindOf(answer.error().kind), .error = answer.error().text};
  return updateIntegrationStatus(measure, *answer);
}

}  // namespace integration
