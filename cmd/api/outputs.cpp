/*
 * Handles the settings of the extra outputs, the parcel rules, and the request to send one record
 * to an output again. Output settings are read from and stored through the sinks, while parcel
 * rules go straight to the database; both POST routes are audited against the values held before
 * the change. A resend does not wait for the delivery: it marks the record as owed, wakes the sink
 * and answers "pending".
 */
#include "api/routes.h"

#include "api/audited.h"
#include "api/request.h"
#include "base/record/json.h"
#include "domain/measurement/database.h"
#include "domain/outputs/outbox.h"
#include "domain/outputs/outputs.h"
#include "store/db/store.h"

#include <optional>

namespace apiserver::api {

// The reply of a resend to an output: the record waits for the sink's courier.
struct ResendOwed {
  std::uint64_t ID = 0;
  std::string Sink;
  std::string State = "pending";
};

}  // namespace apiserver::api

// A specialization has to stand outside apiserver::api and ahead of the first ToJson of this type,
// hence the namespace closed above and opened again below.
template <>
struct apiserver::record::Traits<apiserver::api::ResendOwed> {
  using R = apiserver::api::ResendOwed;
  static constexpr std::string_view name = "ResendOwed";
  static constexpr auto fields = std::to_array<Field<R>>({
      {.name = "ID", .json = "id", .member = &R::ID},
      {.name = "Sink", .json = "sink", .member = &R::Sink},
      {.name = "State", .json = "state", .member = &R::State},
  });
};

namespace apiserver::api {

namespace {

void getOutputs(http::Context& ctx, delivery::Sinks& sinks) {
  ctx.Send(record::ToJson(outputs::ForReply(*sinks.Settings())));
}

// The secrets are neither logged nor shown: the reply is the GET's, without them.
void setOutputs(http::Context& ctx, delivery::Sinks& sinks) {
  outputs::Outputs received;
  if (!ParseJSON(ctx, received)) return;
  // The body is merged with the settings in force before the checks, so what is validated and
  // stored is the complete result, not the body alone.
  outputs::Outputs merged = outputs::Merged(*sinks.Settings(), std::move(received));
  if (!Validate(ctx, merged)) return;
  if (!Passed(ctx, "Validate", outputs::Check(merged))) return;
  if (!Saved(ctx, sinks.Store(merged))) return;
  // Reads the settings back from the sinks, so the reply shows what was stored.
  getOutputs(ctx, sinks);
}

void getParcelRules(http::Context& ctx, db::Pool& pool) {
  auto rules = outputs::LoadParcelRules(pool);
  if (!rules) return Fail(ctx, rules.error());
  ctx.Send(record::ToJson(*rules));
}

void setParcelRules(http::Context& ctx, db::Pool& pool) {
  auto stored = outputs::LoadParcelRules(pool);
  if (!stored) return Fail(ctx, stored.error());
  // The body is decoded over a copy of the stored rules, not over a blank record.
  outputs::ParcelRules rules = *stored;
  if (!ParseJSON(ctx, rules)) return;
  // Set after decoding, so an id in the body cannot direct the save to another row.
  rules.ID = outputs::kSettingsRow;
  if (!Passed(ctx, "Validate", outputs::Check(rules))) return;
  if (!SaveToDB(ctx, pool, rules)) return;
  ctx.Send(record::ToJson(rules));
}

}  // namespace

// The checks answer in a fixed order: 400 for an unknown sink, 409 for one that is disabled, then
// 404 for the record. A bad id sent to a disabled output therefore gets 409.
void ResendToSink(http::Context& ctx, db::Pool& pool, delivery::Sinks& sinks, std::string_view name) {
  delivery::Sink* sink = sinks.Find(name);
  if (sink == nullptr) {
    ctx.Status(400);
    ctx.Send(errors::ResponseError(errors::Error{"unknown sink"}));
    return;
  }
  auto id = measurement::IdFromText(ctx.Param("id"));
  if (!sink->IsEnabled()) {
    ctx.Status(409);
    ctx.Send(errors::ResponseError(errors::Error{"the output is not enabled"}));
    return;
  }
  // An id that does not parse counts as "no such record" and ends in the same 404. Past that test
  // the id is known to hold a value, which the reply relies on.
  auto owed = id ? outputs::OweAgain(pool, sink->Name(), *id) : errors::Result<bool>(false);
  if (!owed) return Fail(ctx, owed.error());
  if (!*owed) {
    ctx.Status(404);
    ctx.Send(errors::ResponseError(errors::kRecordNotFound.Err()));
    return;
  }
  // The debt is recorded before the wake, so the sink finds the record when it looks.
  sink->Wake();
  ctx.Send(record::ToJson(ResendOwed{.ID = *id, .Sink = sink->Name()}));
}

void RegisterOutputs(http::Router& router, db::Pool& pool, delivery::Sinks& sinks) {
  router.Get("/api/outputs/", [&sinks](http::Context& c) { getOutputs(c, sinks); });
  // The audit's earlier value is a copy of the sinks' current settings, taken without a database
  // read.
  router.Post("/api/outputs/", Audited<outputs::Outputs>(
                                   pool, [&sinks] { return std::optional(*sinks.Settings()); },
                                   [&sinks](http::Context& c) { setOutputs(c, sinks); }));
  router.Get("/api/parcelrules/", [&pool](http::Context& c) { getParcelRules(c, pool); });
  router.Post("/api/parcelrules/", Audited<outputs::ParcelRules>(
                                       pool,
                                       [&pool]() -> std::optional<outputs::ParcelRules> {
                                         auto r = outputs::LoadParcelRules(pool);
                                         // A failed load gives the audit no earlier value instead
                                         // of an error.
                                         return r ? std::optional(*r) : std::nullopt;
                                       },
                                       [&pool](http::Context& c) { setParcelRules(c, pool); }));
}

}  // namespace apiserver::api
