#include "webserver/handlers/mesure.h"

#include "algorythm/mesure.h"
#include "errorsCheck/check.h"
#include "logging/log.h"
#include "models/mesure/database.h"
#include "models/record/csv.h"
#include "models/record/json.h"
#include "models/support/file.h"
#include "settings/timeformat.h"
#include "webserver/handlers/fail.h"
#include "webserver/handlers/history.h"

#include <mutex>

namespace handlers {

// The reply of a post asked for by a client, the same for its success and
// its failure.
struct Resent {
  std::uint64_t ID = 0;
  std::string IntegrationComplited;  // "OK" or "ERR", as now stored
  std::string Error;                 // why the ERP did not take it
};

}  // namespace handlers

template <>
struct record::Traits<handlers::Resent> {
  using R = handlers::Resent;
  static constexpr std::string_view name = "Resent";
  static constexpr auto fields = std::to_array<Field<R>>({
      {.name = "ID", .json = "id", .form = Json::Always, .member = &R::ID},
      {.name = "IntegrationComplited",
       .json = "deliveredto1c",
       .form = Json::Always,
       .member = &R::IntegrationComplited},
      {.name = "Error", .json = "error", .form = Json::OmitEmpty, .member = &R::Error},
  });
};

namespace handlers {

namespace {

bool isEmpty(const mesure::Mesure& m) {
  auto slots = record::detail::slotsOf(m);
  for (const auto& s : slots)
    if (!record::IsEmptyValue(s.kind, s.target)) return false;
  return true;
}

// The export file is one path for every request: created 0644 when missing,
// else cut and rewritten.
std::mutex exportMutex;

}  // namespace

void ApiMesureTrigger(webserver::Context& ctx, communicator::Exchange& core, peripherial::Scanner& scanner,
                      const settings::WebserverGroup& web, const photo::PhotoWait& photoWait,
                      metrics::Counter& photosNotWhole, algorythm::OnDemand& taken) {
  logging::Println("Apimesure");
  auto m = algorythm::GetMesureDataFromAlgorythm(core, scanner, web, photoWait, photosNotWhole);
  if (!m) return Fail(ctx, m.error());
  taken.Taken(*m);
  std::string json = record::ToJson(*m);
  logging::Println("response");
  ctx.Send(std::move(json));
}

void CreateMesure(webserver::Context& ctx, db::Pool& pool, const settings::WebserverGroup& web,
                  std::int64_t historySize, metrics::Counter& stored, const Delivering& delivering) {
  mesure::Mesure m;
  m.MesureTime = settings::FormatNow(web.TimeFormat);
  if (auto decoded = record::FromJson(ctx.body, m); !decoded) {
    errorsCheck::CheckError(decoded, errorsCheck::kUnableToUnmarshalItem);
    return Fail(ctx, decoded.error());
  }
  logging::Println("saving mesure");
  const mesure::Mesure posted = m;
  const bool ours = delivering.taken.Claim(posted);
  std::string temppath = m.Photo;
  // Only the station's own measurements go without a photo.
  if (temppath.empty() && !ours)
    return Fail(ctx, errorsCheck::Error{"photo is not a file in the temporary photo folder"});
  // A parcel is known to the ERP by its id: the store gives it one never given
  // before. Not delivered until the ERP says so, also across a crash.
  const bool deliver = ours && !m.Barcode.empty();
  if (ours) m.ID = 0;
  if (deliver) m.IntegrationComplited = "ERR";
  auto saved = mesure::SaveToDatabase(pool, web.StaticPhotoPath, historySize, m, temppath);
  if (!saved) {
    if (ours) delivering.taken.GiveBack(posted);
    errorsCheck::CheckError(saved, errorsCheck::kUnableToSaveItem);
    return Fail(ctx, saved.error());
  }
  stored.Add();
  if (deliver) {
    if (auto receipt = delivering.courier.Hand(*saved))
      if (auto d = receipt->WaitFor(delivering.deliveryWait)) saved->IntegrationComplited = delivery::Column(*d);
  }
  ctx.Send(record::ToJson(*saved));
}

void GetMesureOrMesures(webserver::Context& ctx, db::Pool& pool) {
  if (ctx.Param("id").empty()) {
    if (auto q = ListQueryOf(ctx); !q.Empty()) return GetMesurePage(ctx, pool, q);
  }
  std::string json = "[";
  auto listed = mesure::VisitList(pool, ctx.Param("id"), [&](const mesure::Mesure& m) {
    if (json.size() != 1) json += ',';
    record::AppendJson(json, m);
  });
  if (!listed) return Fail(ctx, listed.error());
  json += ']';
  ctx.Send(std::move(json));
}

void GetMesureOrMesuresCSV(webserver::Context& ctx, db::Pool& pool, const settings::TomlAppConfig& config) {
  if (ctx.Param("id").empty()) {
    auto q = ListQueryOf(ctx);
    if (bool excel = WantsSpreadsheet(ctx); excel || !q.Empty())
      return GetMesureSheet(ctx, pool, q, excel, config.Webserver.TimeFormat);
  }
  std::string csv;
  // About a hundred bytes a row: growing a long export step by step would copy
  // it over and over.
  if (ctx.Param("id").empty())
    csv.reserve(mesure::ListSizeEstimate(pool, config.Database.MesurementHistorySize) * 128 + 128);
  record::AppendCsvHeader<mesure::Mesure>(csv);
  auto listed =
      mesure::VisitList(pool, ctx.Param("id"), [&](const mesure::Mesure& m) { record::AppendCsvRow(csv, m); });
  if (!listed) return Fail(ctx, listed.error());

  const std::string& path = config.System.CsvExportPath;
  std::lock_guard lock(exportMutex);
  // The file lies in a folder anyone may write to: a link planted at its name
  // is not followed, and the export is then sent without being kept.
  errorsCheck::CheckError(support::WriteFile(path, csv, 0644), errorsCheck::kUnableToCreateFile);
  // The reply is the text this request wrote, whatever another export writes next.
  ctx.SendAsFile(path, std::move(csv));
  ctx.Header("Content-Disposition", "attachment; filename=\"mesure.csv\"");
}

void UpdateMesure(webserver::Context& ctx, db::Pool& pool) {
  mesure::Mesure m;
  if (auto decoded = record::FromJson(ctx.body, m); !decoded) return Fail(ctx, decoded.error());
  auto updated = mesure::Update(pool, m);
  if (updated && isEmpty(*updated)) {
    ctx.Status(404);
    ctx.Send("Not Found");
    return;
  }
  if (!updated) return Fail(ctx, updated.error());
  ctx.Send(record::ToJson(*updated));
}

void DeleteMesure(webserver::Context& ctx, db::Pool& pool) {
  if (auto deleted = mesure::Delete(pool, ctx.Param("id")); !deleted) return Fail(ctx, deleted.error());
  ctx.Send("OK");
}

void LastMesure(webserver::Context& ctx, db::Pool& pool) {
  auto last = mesure::Last(pool);
  if (!last) {
    ctx.Status(500);
    ctx.Send(last.error().text);
    return;
  }
  ctx.Send(record::ToJson(*last));
}

void ResendMesure(webserver::Context& ctx, db::Pool& pool, delivery::Courier& courier) {
  // A text that selects no record is refused as the other id routes refuse it.
  if (!mesure::IdFromText(ctx.Param("id"))) return Fail(ctx, errorsCheck::kRecordNotFound.Err());
  auto found = mesure::GetList(pool, ctx.Param("id"));
  if (!found) {
    if (found.error().kind == errorsCheck::Kind::NotFound)
      ctx.Status(404);
    else
      ctx.Status(500);
    ctx.Send(errorsCheck::ResponseError(found.error()));
    return;
  }
  const mesure::Mesure& m = found->front();
  if (m.Barcode.empty()) return Fail(ctx, errorsCheck::Error{"a measurement without a barcode is not delivered"});
  auto receipt = courier.Resend(m);
  integration::Delivery d =
      receipt ? receipt->Wait() : integration::Delivery{.kind = integration::Delivery::Kind::Cancelled};
  if (d.kind == integration::Delivery::Kind::Cancelled) {
    ctx.Status(503);
    ctx.Send(errorsCheck::ResponseError(errorsCheck::Error{"the station is stopping"}));
    return;
  }
  Resent reply{.ID = m.ID, .IntegrationComplited = std::string(delivery::Column(d)), .Error = d.error};
  if (d.kind != integration::Delivery::Kind::Accepted) ctx.Status(502);
  ctx.Send(record::ToJson(reply));
}

}  // namespace handlers
