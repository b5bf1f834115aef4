/*
 * Keeps the hub's list of live front-end connections: a client is added when it joins, and closed
 * ones are swept out when a client leaves. The list is shared between connections, so the code
 * here touches it only with the hub's mutex held.
 */
#include "webserver/handlers/mesureweebsocket.h"

#include "algorythm/frontends.h"
#include "logging/log.h"

#include <algorithm>
#include <mutex>
#include <string>

namespace handlers {

namespace {

void joined(const std::shared_ptr<algorythm::WebSocketClient>& conn) {
  std::lock_guard lock(algorythm::WebSocketHub.mu);
  // Counted before the push, so the first client is logged with 0 clients.
  logging::Println("New connection, current connection pull has:", algorythm::WebSocketHub.clients.size(), "clients");
  algorythm::WebSocketHub.clients.push_back(conn);
}

void received(int frameType, std::string_view payload) {
  logging::Printf("Message (mt: {},  msg:  {})", frameType, payload);
}

void left(const std::shared_ptr<algorythm::WebSocketClient>&) {
  logging::Println("Client disconnected from websocket");
  // It takes the hub's mutex itself, so it is called before the lock below and not under it.
  removingEmptyWebSocketConnection();
  // Copied out under the lock, so that the log line is written without holding it.
  std::size_t count = 0;
  {
    std::lock_guard lock(algorythm::WebSocketHub.mu);
    count = algorythm::WebSocketHub.clients.size();
  }
  logging::Println("current connection pull has:", count, "clients");
}

}  // namespace

const webserver::WebSocketHandler WebSocketMesureNotifier{joined, received, left};

void removingEmptyWebSocketConnection() {
  std::lock_guard lock(algorythm::WebSocketHub.mu);
  auto& clients = algorythm::WebSocketHub.clients;
  logging::Println("Removing empty connection");
  // The listing is built only when logging is on, and shows the clients before the sweep, closed
  // ones included.
  if (logging::Enabled()) {
    std::string listing = "[";
    for (const auto& c : clients) {
      if (listing.size() > 1) listing += ' ';
      listing += c->Name();
    }
    listing += ']';
    logging::Println(listing);
  }
  std::erase_if(clients, [](const auto& c) { return !c->IsOpen(); });
}

}  // namespace handlers
