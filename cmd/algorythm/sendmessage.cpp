#include "algorythm/sendmessage.h"

#include "algorythm/frontends.h"
#include "logging/log.h"
#include "models/mesure/mesure.h"
#include "models/record/json.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace algorythm {

namespace {

using Clock = std::chrono::steady_clock;

// One broadcast walking the list. Each write is started by the completion of
// the one before it, on the server's threads, so the clients get the frame in
// list order and a failed write still keeps it from the clients after it,
// while the notifier sleeps once per message instead of once per client.
struct Walk {
  std::mutex mu;
  std::condition_variable ended;
  std::vector<std::shared_ptr<algorythm::WebSocketClient>> clients;
  std::shared_ptr<const std::string> frame;
  std::size_t at = 0;       // the client being written
  Clock::time_point since;  // when its write began
  std::optional<std::string> failure;
  bool finished = false;   // every write done, or one failed
  bool abandoned = false;  // the notifier stopped waiting; late outcomes are dropped
};

void writeNext(const std::shared_ptr<Walk>& w) {
  std::shared_ptr<algorythm::WebSocketClient> client;
  {
    std::lock_guard lock(w->mu);
    if (w->abandoned) return;
    while (w->at < w->clients.size() && !w->clients[w->at]->IsOpen()) ++w->at;
    if (w->at == w->clients.size()) {
      w->finished = true;
      w->ended.notify_one();
      return;
    }
    client = w->clients[w->at];
    w->since = Clock::now();
  }
  client->SendText(w->frame, [w](errorsCheck::Status sent) {
    {
      std::lock_guard lock(w->mu);
      if (w->abandoned) return;
      if (!sent) {
        w->failure = sent.error().text;
        w->finished = true;
        w->ended.notify_one();
        return;
      }
      ++w->at;
    }
    writeNext(w);
  });
}

// The silence of the core is told as this state and error; any other message
// follows a reading.
void remember(LastTold& last, const std::shared_ptr<const std::string>& frame) {
  auto now = std::chrono::system_clock::now();
  last.message = frame;
  last.at = now;
  mesure::Mesure m;
  if (!record::FromJson(*frame, m)) return;
  if (!(m.State == "server_error" && m.Error == "backend_fail")) last.coreHeardAt = now;
  if (!m.IntegrationComplited.empty()) {
    last.erpOutcome = m.IntegrationComplited;
    last.erpAt = now;
  }
}

}  // namespace

void sendMessageToFront(WebSocketClients& hub, std::string_view message, std::chrono::milliseconds bound) {
  // One copy of the frame, shared by every connection's write queue and kept
  // for the next to join.
  auto frame = std::make_shared<const std::string>(message);
  std::lock_guard lock(hub.mu);
  remember(hub.last, frame);
  if (hub.clients.empty()) return;
  auto w = std::make_shared<Walk>();
  w->clients = hub.clients;
  w->frame = std::move(frame);
  writeNext(w);

  std::unique_lock walk(w->mu);
  while (!w->finished) {
    if (w->ended.wait_until(walk, w->since + bound) == std::cv_status::no_timeout) continue;
    if (w->finished || Clock::now() < w->since + bound) continue;  // a later write began meanwhile
    w->abandoned = true;
    w->failure = "i/o timeout";
    break;
  }
  if (!w->failure) return;
  auto failed = w->clients[w->at];
  std::string text = *w->failure;
  walk.unlock();
  logging::Println("write:", text);
  // A stalled client would otherwise cost every later broadcast its bound.
  failed->Close();
}

}  // namespace algorythm
