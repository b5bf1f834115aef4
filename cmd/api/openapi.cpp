/*
 * Answers GET /api/openapi.json with the description built into the program, labelled as JSON.
 */
#include "api/routes.h"

#include "api/openapidocument.h"

namespace apiserver::api {

namespace {

void openApi(http::Context& ctx) {
  ctx.contentType = "application/json";
  ctx.Send(std::string(api::Document()));
}

}  // namespace

void RegisterOpenApi(http::Router& router) { router.Get("/api/openapi.json", openApi); }

}  // namespace apiserver::api
