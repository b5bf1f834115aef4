/*
 * Adds one static mount; the caller registers it before the one at /, so /public wins.
 */
#include "webserver/route/public.h"

namespace route {

void Public(webserver::App& app) { app.Static("/public", "./public"); }

}  // namespace route
