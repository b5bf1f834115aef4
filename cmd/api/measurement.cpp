/*
 * Handles the measurement routes: triggering, storing, listing, exporting, editing, deleting and
 * resending. A triggered measurement is noted in the station's OnDemand, and when a client posts
 * it back, createMeasure claims it there and treats it as the station's own: stored under a new id
 * and, if it has a barcode, handed to the courier. Edits and resends use the same courier. Slow
 * work passes through gates, and edits and deletions are wrapped for the audit trail.
 */
#include "api/routes.h"

#include "api/audited.h"
#include "api/fail.h"
#include "api/history.h"
#include "base/errors/check.h"
#include "base/logging/log.h"
#include "base/metrics/registry.h"
#include "base/record/csv.h"
#include "base/record/json.h"
#include "base/settings/timeformat.h"
#include "base/support/file.h"
#include "domain/measurement/csvlist.h"
#include "domain/measurement/database.h"
#include "domain/photo/photo.h"
#include "http/limits.h"
#include "tasks/core/measurenow.h"
#include "tasks/core/ondemand.h"
#include "tasks/delivery/courier.h"
#include "tasks/scanner/scanner.h"

#include <chrono>
#include <mutex>

namespace apiserver::api {

// The reply of a post asked for by a client, the same for its success and
// its failure.
struct Resent {
  std::uint64_t ID = 0;
  std::string IntegrationCompleted;  // "OK" or "ERR", as now stored
  std::string Error;                 // why the ERP did not take it
};

}  // namespace apiserver::api

// Gives the JSON form of the resend reply: a success reads like {"id":7,"deliveredto1c":"OK"}, and
// the error key appears only when there is a text to show.
template <>
struct apiserver::record::Traits<apiserver::api::Resent> {
  using R = apiserver::api::Resent;
  static constexpr std::string_view name = "Resent";
  static constexpr auto fields = std::to_array<Field<R>>({
      {.name = "ID", .json = "id", .form = Json::Always, .member = &R::ID},
      {.name = "IntegrationComplited",
       .json = "deliveredto1c",
       .form = Json::Always,
       .member = &R::IntegrationCompleted},
      {.name = "Error", .json = "error", .form = Json::OmitEmpty, .member = &R::Error},
  });
};

namespace apiserver::api {

namespace {

// What a measurement posted by a client needs to be delivered like a measured one.
struct Delivering {
  core::OnDemand& taken;
  delivery::Courier& courier;
  // Limits how long createMeasure holds its reply for the ERP's answer.
  std::chrono::milliseconds deliveryWait;
};

// Goes through the record's field slots and stops at the first one with a value. updateMeasure
// uses it to recognise that no record was updated.
bool isEmpty(const measurement::Measurement& m) {
  auto slots = record::detail::SlotsOf(m);
  for (const auto& s : slots)
    if (!record::IsEmptyValue(s.kind, s.target)) return false;
  return true;
}

void apiMeasureTrigger(http::Context& ctx, core::Exchange& core, scanner::Scanner& scanner, photo::PhotoFolder& photos,
                       const settings::WebserverGroup& web, const photo::PhotoWait& photoWait,
                       metrics::Counter& photosNotWhole, core::OnDemand& taken) {
  logging::Println("Apimesure");
  auto m = core::MeasureNow(core, scanner, photos, web, photoWait, photosNotWhole);
  if (!m) return Fail(ctx, m.error());
  // Noted before the reply goes out, so a client that posts the measurement straight back finds it
  // claimable.
  taken.Taken(*m);
  std::string json = record::ToJson(*m);
  logging::Println("response");
  ctx.Send(std::move(json));
}

void createMeasure(http::Context& ctx, db::Pool& pool, photo::PhotoFolder& photos, const settings::WebserverGroup& web,
                   std::int64_t historySize, metrics::Counter& stored, const Delivering& delivering) {
  measurement::Measurement m;
  // Set before decoding, so that a time given in the body replaces it.
  m.MeasureTime = settings::FormatNow(web.TimeFormat);
  if (auto decoded = record::FromJson(ctx.body, m); !decoded) {
    errors::CheckError(decoded, errors::kUnableToUnmarshalItem);
    return Fail(ctx, decoded.error());
  }
  logging::Println("saving mesure");
  // This copy keeps the record as the client sent it. ID and IntegrationCompleted may change
  // below, and GiveBack has to be handed the same record that Claim saw.
  const measurement::Measurement posted = m;
  const bool ours = delivering.taken.Claim(posted);
  std::string temppath = m.Photo;
  // Only the station's own measurements go without a photo.
  if (temppath.empty() && !ours) return Fail(ctx, errors::Error{"photo is not a file in the temporary photo folder"});
  // A parcel is known to the ERP by its id: the store gives it one never given
  // before. Not delivered until the ERP says so, also across a crash.
  const bool deliver = ours && !m.Barcode.empty();
  // Three cases follow: our own with a barcode gets a new id, is stored as "ERR" and is delivered;
  // our own without one gets a new id and is only stored; any other keeps the id and delivery
  // column of the body and is not handed over here.
  if (ours) m.ID = 0;
  if (deliver) m.IntegrationCompleted = "ERR";
  auto saved = measurement::SaveToDatabase(pool, photos, historySize, m, temppath);
  if (!saved) {
    // Returns the claim, so the client can post the same measurement again after a failed save.
    if (ours) delivering.taken.GiveBack(posted);
    errors::CheckError(saved, errors::kUnableToSaveItem);
    return Fail(ctx, saved.error());
  }
  stored.Add();
  // The record is already stored, so nothing here fails the request. If the courier gives no
  // receipt, or the wait runs out, the reply carries the delivery column as saved.
  if (deliver) {
    if (auto receipt = delivering.courier.Hand(*saved))
      if (auto d = receipt->WaitFor(delivering.deliveryWait)) saved->IntegrationCompleted = delivery::Column(*d);
  }
  ctx.Send(record::ToJson(*saved));
}

void getMeasureOrMeasures(http::Context& ctx, db::Pool& pool) {
  // List parameters count only without an id; with one they are ignored.
  if (ctx.Param("id").empty()) {
    if (auto q = ListQueryOf(ctx); !q.Empty()) return GetMeasurePage(ctx, pool, q);
  }
  std::string json = "[";
  auto listed = measurement::VisitList(pool, ctx.Param("id"), [&](const measurement::Measurement& m) {
    if (json.size() != 1) json += ',';
    record::AppendJson(json, m);
  });
  if (!listed) return Fail(ctx, listed.error());
  json += ']';
  ctx.Send(std::move(json));
}

void getMeasureOrMeasuresCsv(http::Context& ctx, db::Pool& pool, const settings::TomlAppConfig& config,
                             std::mutex& exportLock) {
  // A filtered or spreadsheet export leaves here, so it neither takes the lock nor touches the
  // export file. With an id, as in /api/mesurecsv/12?excel=1, the excel parameter has no effect
  // and plain CSV is sent.
  if (ctx.Param("id").empty()) {
    auto q = ListQueryOf(ctx);
    if (bool excel = WantsSpreadsheet(ctx); excel || !q.Empty())
      return GetMeasureSheet(ctx, pool, q, excel, config.Webserver.TimeFormat);
  }
  std::string csv;
  errors::Status listed;
  if (ctx.Param("id").empty()) {
    listed = measurement::AppendCsvList(pool, config.Database.MeasurementHistorySize, csv);
  } else {
    record::AppendCsvHeader<measurement::Measurement>(csv);
    listed = measurement::VisitList(pool, ctx.Param("id"),
                                    [&](const measurement::Measurement& m) { record::AppendCsvRow(csv, m); });
  }
  // Returning before the file is written keeps the previous export intact when the list fails.
  if (!listed) return Fail(ctx, listed.error());

  const std::string& path = config.System.CsvExportPath;
  // Created 0644 when missing, else cut and rewritten.
  std::lock_guard lock(exportLock);
  // The file lies in a folder anyone may write to: a link planted at its name
  // is not followed, and the export is then sent without being kept.
  errors::CheckError(support::WriteFile(path, csv, 0644), errors::kUnableToCreateFile);
  // The reply is the text this request wrote, whatever another export writes next.
  ctx.SendAsFile(path, std::move(csv));
  ctx.Header("Content-Disposition", "attachment; filename=\"mesure.csv\"");
}

// The edit is stored marked for the ERP already (measurement::DeliverAgain);
// handing it over now spares the wait for a pass that may not be due.
void deliverAgain(db::Pool& pool, delivery::Courier& courier, std::uint64_t id) {
  // Read back from the store, so the courier gets the record as it now stands. A failed lookup or
  // a missing barcode just skips the early handover; the edit itself has succeeded.
  auto found = measurement::GetList(pool, std::to_string(id));
  if (!found || found->front().Barcode.empty()) return;
  (void)courier.Resend(found->front());
}

void updateMeasure(http::Context& ctx, db::Pool& pool, delivery::Courier& courier) {
  measurement::Measurement m;
  if (auto decoded = record::FromJson(ctx.body, m); !decoded) return Fail(ctx, decoded.error());
  // The record is chosen by the ID in the body; the id in the path is not read here.
  auto updated = measurement::Update(pool, m);
  // An update that matched nothing comes back as a success with an empty record, which has to be
  // told apart before it is sent.
  if (updated && isEmpty(*updated)) {
    ctx.Status(404);
    ctx.Send("Not Found");
    return;
  }
  if (!updated) return Fail(ctx, updated.error());
  // A delivery column that differs from the one sent shows that the store changed it. If the body
  // says "OK" and the update returns "ERR", the record is handed over now; if both say "ERR",
  // nothing is handed over here.
  if (updated->IntegrationCompleted != m.IntegrationCompleted) deliverAgain(pool, courier, updated->ID);
  ctx.Send(record::ToJson(*updated));
}

// The stored record a PUT's body or a DELETE's path names, for the trail.
std::optional<measurement::Measurement> namedRecord(db::Pool& pool, const http::Context& ctx) {
  std::string id(ctx.Param("id"));
  if (ctx.method == "PUT") {
    measurement::Measurement body;
    // Without a usable id there is no record to name; the handler decodes the body itself and
    // gives the client its answer.
    if (!record::FromJson(ctx.body, body) || body.ID == 0) return std::nullopt;
    id = std::to_string(body.ID);
  }
  // Checked first, so that front() is only taken from a lookup by a valid id.
  if (!measurement::IdFromText(id)) return std::nullopt;
  auto found = measurement::GetList(pool, id);
  if (!found) return std::nullopt;
  return found->front();
}

void deleteMeasure(http::Context& ctx, db::Pool& pool) {
  if (auto deleted = measurement::Delete(pool, ctx.Param("id")); !deleted) return Fail(ctx, deleted.error());
  ctx.Send("OK");
}

void lastMeasure(http::Context& ctx, db::Pool& pool) {
  auto last = measurement::Last(pool);
  // Any failure is answered with 500 and the bare error text, not through Fail as in most handlers
  // here.
  if (!last) {
    ctx.Status(500);
    ctx.Send(last.error().text);
    return;
  }
  ctx.Send(record::ToJson(*last));
}

void resendMeasure(http::Context& ctx, db::Pool& pool, delivery::Courier& courier) {
  // A text that selects no record is refused as the other id routes refuse it.
  if (!measurement::IdFromText(ctx.Param("id"))) return Fail(ctx, errors::kRecordNotFound.Err());
  auto found = measurement::GetList(pool, ctx.Param("id"));
  if (!found) {
    if (found.error().kind == errors::Kind::NotFound)
      ctx.Status(404);
    else
      ctx.Status(500);
    ctx.Send(errors::ResponseError(found.error()));
    return;
  }
  const measurement::Measurement& m = found->front();
  // Refused before the courier is involved, since createMeasure and deliverAgain hand over no
  // record without a barcode either.
  if (m.Barcode.empty()) return Fail(ctx, errors::Error{"a measurement without a barcode is not delivered"});
  auto receipt = courier.Resend(m);
  // No receipt is treated as a cancelled delivery, so both end in the 503 below. Unlike
  // createMeasure, this wait has no time limit, which is why the route is queued.
  erp::Delivery d = receipt ? receipt->Wait() : erp::Delivery{.kind = erp::Delivery::Kind::Cancelled};
  if (d.kind == erp::Delivery::Kind::Cancelled) {
    ctx.Status(503);
    ctx.Send(errors::ResponseError(errors::Error{"the station is stopping"}));
    return;
  }
  Resent reply{.ID = m.ID, .IntegrationCompleted = std::string(delivery::Column(d)), .Error = d.error};
  // The status is 502 when the ERP did not accept the record, but the body is still the full
  // reply, so the client sees the stored column and the reason.
  if (d.kind != erp::Delivery::Kind::Accepted) ctx.Status(502);
  ctx.Send(record::ToJson(reply));
}

}  // namespace

void RegisterMeasurement(http::Router& router, parts::Parts& station, const std::shared_ptr<Gate>& core) {
  // These are references into station, and the handlers capture them as such, so station must
  // outlive the router.
  db::Pool& pool = station.pool;
  const settings::TomlAppConfig& config = station.config;
  router.Get("/api/mesure/:id?", [&pool](http::Context& c) { getMeasureOrMeasures(c, pool); });
  router.Get("/api/mesurecsv/:id?", [&pool, &config, &station](http::Context& c) {
    // One mutex of the station is passed to every export, so that two requests never write the
    // file at the same time.
    getMeasureOrMeasuresCsv(c, pool, config, station.csvExport);
  });
  router.Post("/api/mesure", [&pool, &config, &station](http::Context& c) {
    createMeasure(
        c, pool, station.photos, config.Webserver, config.Database.MeasurementHistorySize, station.apiStored,
        {.taken = station.onDemand, .courier = station.courier, .deliveryWait = station.timings.deliveryWait});
  });
  auto named = [&pool](const http::Context& c) { return namedRecord(pool, c); };
  router.Put("/api/mesure/:id",
             AuditedRecord<measurement::Measurement>(
                 pool, named, [&pool, &station](http::Context& c) { updateMeasure(c, pool, station.courier); }));
  router.Delete("/api/mesure/:id", AuditedRecord<measurement::Measurement>(
                                       pool, named, [&pool](http::Context& c) { deleteMeasure(c, pool); }));
  // This GET makes the station measure, so it is marked as acting; the guard then applies its
  // cross-site and PIN checks to it.
  router.Get("/api/mesuretrigger",
             Queued(core,
                    [&station](http::Context& c) {
                      apiMeasureTrigger(
                          c, station.exchange, station.scanner, station.photos, station.config.Webserver,
                          {.attempts = station.timings.photoAttempts, .pause = station.timings.photoPause},
                          station.notifierCounts.photosNotWhole, station.onDemand);
                    }),
             http::Acts::Yes);
  router.Get("/api/mesurelast", [&pool](http::Context& c) { lastMeasure(c, pool); });
  // Created once and shared with the handler, so resends to the ERP and to other sinks wait in the
  // same queue.
  auto resends = std::make_shared<Gate>(http::kResendQueue);
  router.Post("/api/mesure/:id/resend", Queued(resends, [&pool, &station](http::Context& c) {
                // No sink parameter, or sink=erp, means the ERP; any other name goes to the sinks.
                if (auto sink = c.QueryParam("sink"); sink && *sink != "erp")
                  return ResendToSink(c, pool, station.sinks, *sink);
                resendMeasure(c, pool, station.courier);
              }));
}

}  // namespace apiserver::api
