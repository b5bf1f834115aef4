#include "tasks/hub/broadcast.h"

#include "base/logging/log.h"
#include "base/record/json.h"
#include "tasks/hub/hub.h"
#include "tasks/hub/message.h"

#include <memory>
#include <mutex>
#include <string>

namespace apiserver::hub {

namespace {

// The silence of the core is told as this state and error; any other message
// follows a reading.
void remember(LastTold& last, const std::shared_ptr<const std::string>& frame) {
  auto now = std::chrono::system_clock::now();
  last.message = frame;
  last.at = now;
  Message m;
  if (!record::FromJson(*frame, m)) return;
  if (!(m.State == "server_error" && m.Error == "backend_fail")) last.coreHeardAt = now;
}

}  // namespace

void Broadcast(Hub& hub, std::string_view message) {
  // One copy of the frame, shared by every connection's write queue and kept
  // for the next to join.
  auto frame = std::make_shared<const std::string>(message);
  std::lock_guard lock(hub.mu);
  remember(hub.last, frame);
  for (const auto& client : hub.clients) {
    if (!client->IsOpen()) continue;
    // Weak: the outcome waits in the connection's own queue.
    client->SendText(frame, [weak = std::weak_ptr<WebSocketClient>(client)](errors::Status sent) {
      if (sent) return;
      auto failed = weak.lock();
      // The frames queued behind a failed one fail with it: told once.
      if (!failed || !failed->IsOpen()) return;
      logging::Println("write:", sent.error().text);
      failed->Close();
    });
  }
}

}  // namespace apiserver::hub
