#pragma once
// The measurement REST handlers: list, read, edit, delete, export, and take a
// measurement on demand.

#include "base/metrics/registry.h"
#include "base/settings/settings.h"
#include "domain/photo/folder.h"
#include "domain/photo/photo.h"
#include "http/context.h"
#include "store/db/pool.h"
#include "tasks/core/exchange.h"
#include "tasks/core/ondemand.h"
#include "tasks/delivery/courier.h"
#include "tasks/scanner/scanner.h"

#include <chrono>
#include <mutex>

namespace apiserver::api {

// The measurement's photo goes to the temporary folder of photos, its time
// follows web's TimeFormat;
// a core photo that is not whole within photoWait is left out and counted in
// photosNotWhole. The measurement answered is registered in taken.
void ApiMeasureTrigger(http::Context& ctx, core::Exchange& core, scanner::Scanner& scanner, photo::PhotoFolder& photos,
                       const settings::WebserverGroup& web, const photo::PhotoWait& photoWait,
                       metrics::Counter& photosNotWhole, core::OnDemand& taken);
// Stamped in web's TimeFormat unless the body gives a time, the photo filed in
// photos, the history kept to historySize. Each record stored
// is counted in stored. A measurement the trigger took (taken) is the
// station's own parcel: it may come without a photo, gets an id of the
// store's, "ERR" until the ERP takes it, and is handed to courier; the reply
// carries the ERP's answer when it comes within deliveryWait.
struct Delivering {
  core::OnDemand& taken;
  delivery::Courier& courier;
  std::chrono::milliseconds deliveryWait;
};
void CreateMeasure(http::Context& ctx, db::Pool& pool, photo::PhotoFolder& photos, const settings::WebserverGroup& web,
                   std::int64_t historySize, metrics::Counter& stored, const Delivering& delivering);
// The whole list is also written to config's CsvExportPath, one export at a
// time under exportLock: the file is one path for every request.
void GetMeasureOrMeasuresCSV(http::Context& ctx, db::Pool& pool, const settings::TomlAppConfig& config,
                             std::mutex& exportLock);
void GetMeasureOrMeasures(http::Context& ctx, db::Pool& pool);
void UpdateMeasure(http::Context& ctx, db::Pool& pool);
void DeleteMeasure(http::Context& ctx, db::Pool& pool);
void LastMeasure(http::Context& ctx, db::Pool& pool);
// Posts the record of the path's id to the ERP through courier at once and
// answers with the outcome: 200 {"id":N,"deliveredto1c":"OK"}; 502 with
// "ERR" and the error when the ERP failed it; 404 for an id no record has;
// 503 when the station stops first.
void ResendMeasure(http::Context& ctx, db::Pool& pool, delivery::Courier& courier);

}  // namespace apiserver::api
