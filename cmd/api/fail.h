#pragma once
// The reply of every failed request: status 500 and the error reply body.

#include "base/errors/check.h"
#include "http/context.h"

namespace apiserver::api {

inline void Fail(http::Context& ctx, const errors::Error& e) {
  ctx.Status(500);
  ctx.Send(errors::ResponseError(e));
}

}  // namespace apiserver::api
