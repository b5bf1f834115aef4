#include "api/openapi.h"

#include "api/openapidocument.h"

namespace apiserver::api {

void OpenApi(http::Context& ctx) {
  ctx.contentType = "application/json";
  ctx.Send(std::string(api::Document()));
}

}  // namespace apiserver::api
