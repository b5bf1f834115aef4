#pragma once
// The request routines the settings handlers share: decode, validate or save a
// record on behalf of a request. Each returns false after it has written its
// reply (status 500); the handler then returns without writing more. Refused
// input is answered with the error reply, a failed save with the store's bare
// text.

#include "db/store/store.h"
#include "errorsCheck/check.h"
#include "logging/log.h"
#include "models/record/json.h"
#include "models/record/validate.h"
#include "webserver/context.h"
#include "webserver/handlers/fail.h"

namespace handlers {

// True when st holds; otherwise logs the error reply after "failed at <step>:",
// answers with it and returns false.
inline bool Passed(webserver::Context& ctx, std::string_view step, const errorsCheck::Status& st) {
  if (st) return true;
  logging::Println("failed at " + std::string(step) + ":", errorsCheck::ResponseError(st.error()));
  Fail(ctx, st.error());
  return false;
}

template <record::Stored R>
bool ParseJSON(webserver::Context& ctx, R& object) {
  return Passed(ctx, "ParseJSON", record::FromJson(ctx.body, object));
}

template <record::Stored R>
bool Validate(webserver::Context& ctx, const R& object) {
  return Passed(ctx, "Validate", record::Validate(object));
}

template <record::Stored R>
bool SaveToDB(webserver::Context& ctx, db::Pool& pool, R& object) {
  auto st = store::Save(pool, object);
  if (st) return true;
  logging::Error("failed at SaveToDB:", st.error().text);
  ctx.Status(500);
  ctx.Send(st.error().text);
  return false;
}

}  // namespace handlers
