#pragma once
// Reporting a measurement to the ERP.

#include "models/mesure/mesure.h"

namespace db {
class Pool;
}  // namespace db

namespace integration {

// Posts measure to the ERP when it carries a barcode and records the verdict
// in its IntegrationComplited: "OK" when the ERP's Status is exactly "OK",
// otherwise "ERR". A record without a barcode is left as it is. Only the
// record in memory changes; each call is a new exchange, bounded by the
// exchange's limits.
void SendData(db::Pool& pool, mesure::Mesure& measure);

}  // namespace integration
