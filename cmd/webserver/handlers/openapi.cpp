/*
 * Replies with the API description document, marked as JSON.
 */
#include "webserver/handlers/openapi.h"

#include "webserver/openapi/document.h"

namespace handlers {

void OpenApi(webserver::Context& ctx) {
  ctx.contentType = "application/json";
  ctx.Send(std::string(openapi::Document()));
}

}  // namespace handlers
