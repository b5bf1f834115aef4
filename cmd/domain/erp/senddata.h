#pragma once
// Reporting a measurement to the ERP.

#include "base/httpclient/client.h"
#include "domain/erp/soapauthdata.h"
#include "domain/measurement/measurement.h"

#include <cstdint>
#include <stop_token>
#include <string>

namespace apiserver::erp {

// How one post of a measurement ended.
struct Delivery {
  enum class Kind : std::uint8_t {
    NotSent,    // the record has no barcode: nothing was posted
    Accepted,   // the ERP's Status was exactly "OK"
    Refused,    // the ERP answered, but not "OK": another Status, a fault, a reply that does not decode
    Unreached,  // no answer: the address, the connection, a limit, the transport
    Cancelled,  // the caller's stop ended the post
  };
  Kind kind = Kind::NotSent;
  std::string error;  // why it was not accepted; empty when it was
};

// Posts measure to the ERP when it carries a barcode and records the verdict
// in its IntegrationCompleted: "OK" when the ERP's Status is exactly "OK",
// otherwise "ERR". A record without a barcode is left as it is. Only the
// record in memory changes; each call is a new exchange with the effective
// connection settings, bounded by the exchange's limits (replyTimeout seconds
// for the answer) and ended early by stop.
Delivery SendData(httpclient::Client& http, const SOAPAuthData& settings, std::int64_t replyTimeout,
                  measurement::Measurement& measure, std::stop_token stop = {});

}  // namespace apiserver::erp
