#pragma once
// The reply of every failed request: status 500 and the error reply body.

#include "errorsCheck/check.h"
#include "webserver/context.h"

namespace handlers {

inline void Fail(webserver::Context& ctx, const errorsCheck::Error& e) {
  ctx.Status(500);
  ctx.Send(errorsCheck::ResponseError(e));
}

}  // namespace handlers
