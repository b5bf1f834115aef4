/*
 * Maps the URL prefix /public to a folder given relatively.
 */
#include "api/publicroute.h"

namespace apiserver::api {

void Public(http::App& app) { app.Static("/public", "./public"); }

}  // namespace apiserver::api
