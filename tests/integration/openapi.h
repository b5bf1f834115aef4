#pragma once
// Every reply the integration tests receive is checked against the API
// description the program serves, so the description cannot drift from what
// the program does. The checker knows the subset of JSON Schema that the
// description uses and refuses any other keyword, so the subset stays honest.

#include "fixture.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace fixture {

// What in reply does not conform to the description of method and target;
// empty when it conforms, or when target lies outside what the description
// covers (the static files of the web UI).
std::vector<std::string> CheckReply(std::string_view method, std::string_view target, const Reply& reply);

// What in a post the station made to a webhook receiver does not conform to
// the description's webhook of that name; header gives a header's value
// ("" when absent).
std::vector<std::string> CheckWebhook(std::string_view name, std::string_view body,
                                      const std::function<std::string(std::string_view)>& header);

}  // namespace fixture
