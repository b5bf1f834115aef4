/*
 * Removes the first Server field from an HTTP head in place, in any letter case, leaving the start
 * line alone.
 */
#include "webserver/upgradesocket.h"

#include <string_view>

namespace webserver {

void EraseServerHeader(std::string& head) {
  auto end = head.find("\r\n\r\n");
  for (auto at = head.find("\r\n"); at != std::string::npos && at < end; at = head.find("\r\n", at + 2)) {
    constexpr std::string_view kName = "server:";
    std::string_view line(head.data() + at + 2, head.size() - at - 2);
    if (line.size() < kName.size()) break;
    bool match = true;
    for (std::size_t i = 0; i < kName.size() && match; ++i) match = (line[i] | 0x20) == kName[i];
    if (!match) continue;
    auto lineEnd = head.find("\r\n", at + 2);
    // Takes the line break before the field and keeps the one after, so the neighbouring lines
    // stay separated.
    head.erase(at, lineEnd - at);
    return;
  }
}

}  // namespace webserver
