/*
 * Cuts the Server line out of a reply head in place, matching its name without regard to case.
 */
#include "http/upgradesocket.h"

#include "base/support/text.h"

#include <string_view>

namespace apiserver::http {

void EraseServerHeader(std::string& head) {
  auto end = head.find("\r\n\r\n");
  for (auto at = head.find("\r\n"); at != std::string::npos && at < end; at = head.find("\r\n", at + 2)) {
    constexpr std::string_view kName = "server:";
    std::string_view line(head.data() + at + 2, head.size() - at - 2);
    if (line.size() < kName.size()) break;
    if (!support::EqualFold(line.substr(0, kName.size()), kName)) continue;
    auto lineEnd = head.find("\r\n", at + 2);
    // Removes the line break before the line and leaves the one after it, so the neighbouring
    // lines stay separated.
    head.erase(at, lineEnd - at);
    return;
  }
}

}  // namespace apiserver::http
