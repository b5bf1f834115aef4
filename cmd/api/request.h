#pragma once
// The request routines the settings handlers share: decode, validate or save a
// record on behalf of a request. Each returns false after it has written its
// reply (status 500); the handler then returns without writing more. Refused
// input is answered with the error reply, a failed save with the store's bare
// text.

#include "api/fail.h"
#include "base/errors/check.h"
#include "base/logging/log.h"
#include "base/record/json.h"
#include "base/record/validate.h"
#include "http/context.h"
#include "store/db/store.h"

namespace apiserver::api {

// True when st holds; otherwise logs the error reply after "failed at <step>:",
// answers with it and returns false.
inline bool Passed(http::Context& ctx, std::string_view step, const errors::Status& st) {
  if (st) return true;
  logging::Println("failed at " + std::string(step) + ":", errors::ResponseError(st.error()));
  Fail(ctx, st.error());
  return false;
}

template <record::Stored R>
bool ParseJSON(http::Context& ctx, R& object) {
  return Passed(ctx, "ParseJSON", record::FromJson(ctx.body, object));
}

template <record::Stored R>
bool Validate(http::Context& ctx, const R& object) {
  return Passed(ctx, "Validate", record::Validate(object));
}

// A store's outcome: true when it was stored, else false after answering 500
// with the store's error text.
inline bool Saved(http::Context& ctx, const errors::Status& st) {
  if (st) return true;
  logging::Error("failed at SaveToDB:", st.error().text);
  ctx.Status(500);
  ctx.Send(st.error().text);
  return false;
}

template <record::Stored R>
bool SaveToDB(http::Context& ctx, db::Pool& pool, R& object) {
  return Saved(ctx, db::Save(pool, object));
}

}  // namespace apiserver::api
