#include "algorythm/sendmessage.h"

#include "logging/log.h"
#include "settings/websockethub.h"

#include <memory>
#include <mutex>
#include <string>

namespace algorythm {

void sendMessageToFront(std::string_view message, std::chrono::milliseconds bound) {
  std::lock_guard lock(settings::WebSocketHub.mu);
  if (settings::WebSocketHub.clients.empty()) return;
  // One copy of the frame, shared by every connection's write queue.
  auto frame = std::make_shared<const std::string>(message);
  for (const auto& client : settings::WebSocketHub.clients) {
    if (!client->IsOpen()) continue;
    auto sent = client->SendText(frame, bound);
    if (sent) continue;
    logging::Println("write:", sent.error().text);
    // A stalled client would otherwise cost every later broadcast its bound.
    client->Close();
    return;
  }
}

}  // namespace algorythm
