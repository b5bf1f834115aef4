#include "models/integration/senddata.h"

#include "logging/log.h"
#include "models/integration/exchange.h"
#include "models/integration/soapauthdata.h"
#include "models/integration/soaprequest.h"

namespace integration {

namespace {

void updateIntegrationStatus(mesure::Mesure& measure, const Response& r) {
  const auto& ret = r.Body.Measure.Return;
  logging::Printf("answer from 1C: status={} comment={} comment2={}\n", ret.Status, ret.Comment, ret.Comment2);
  measure.IntegrationComplited = ret.Status == "OK" ? "OK" : "ERR";
}

}  // namespace

void SendData(db::Pool& pool, mesure::Mesure& measure) {
  if (measure.Barcode.empty()) return;
  measure.IntegrationComplited = "ERR";
  SOAPAuthData settings = NewConnection(pool);
  std::string payload = generateSOAPRequest(settings, measure);
  auto answer = doExchangeWith1C(settings, payload);
  if (!answer) return;
  updateIntegrationStatus(measure, *answer);
}

}  // namespace integration
