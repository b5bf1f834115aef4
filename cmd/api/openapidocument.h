#pragma once
// The description of every route, OpenAPI 3.1, built into the program from
// openapi.json beside this file, so the description served is always the one
// of the program that serves it.

#include <string_view>

namespace apiserver::api {

std::string_view Document();

}  // namespace apiserver::api
