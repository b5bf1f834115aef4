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

namespace handlers {

template <record::Stored R>
bool ParseJSON(webserver::Context& ctx, R& object) {
  auto st = record::FromJson(ctx.body, object);
  if (st) return true;
  std::string reply = errorsCheck::ResponseError(st.error());
  logging::Println("failed at ParseJSON:", reply);
  ctx.Status(500);
  ctx.Send(std::move(reply));
  return false;
}

template <record::Stored R>
bool Validate(webserver::Context& ctx, const R& object) {
  auto st = record::Validate(object);
  if (st) return true;
  std::string reply = errorsCheck::ResponseError(st.error());
  logging::Println("failed at Validate:", reply);
  ctx.Status(500);
  ctx.Send(std::move(reply));
  return false;
}

template <record::Stored R>
bool SaveToDB(webserver::Context& ctx, R& object) {
  auto st = store::Save(object);
  if (st) return true;
  logging::Println("failed at SaveToDB:", st.error().text);
  ctx.Status(500);
  ctx.Send(st.error().text);
  return false;
}

}  // namespace handlers
