/*
 * Keeps the hub's list of live front ends in step with the sockets on /ws/notifier. Joining,
 * leaving and pruning run as callbacks of one handler and share the hub's client list under its
 * mutex, while received messages go no further than the log.
 */
#include "api/measurementsocket.h"

#include "api/routes.h"
#include "base/logging/log.h"

#include <algorithm>
#include <mutex>
#include <string>

namespace apiserver::api {

http::WebSocketHandler WebSocketMeasureNotifier(hub::Hub& hub) {
  auto joined = [&hub](const std::shared_ptr<hub::WebSocketClient>& conn) {
    std::lock_guard lock(hub.mu);
    // The size is read before the push, so the first client to join logs 0.
    logging::Println("New connection, current connection pull has:", hub.clients.size(), "clients");
    hub.clients.push_back(conn);
    // The page shows the station's state at once instead of waiting for the
    // next reading; queued under the lock, so no later broadcast overtakes it.
    if (hub.last.message) conn->SendText(hub.last.message, [](errors::Status) {});
  };
  auto received = [](int frameType, std::string_view payload) {
    logging::Printf("Message (mt: {},  msg:  {})", frameType, payload);
  };
  auto left = [&hub](const std::shared_ptr<hub::WebSocketClient>&) {
    logging::Println("Client disconnected from websocket");
    // The pruning takes the hub's lock itself and releases it on return, so it is called with the
    // lock free and the count below locks again.
    RemoveClosedWebSocketConnection(hub);
    std::size_t count = 0;
    {
      std::lock_guard lock(hub.mu);
      count = hub.clients.size();
    }
    logging::Println("current connection pull has:", count, "clients");
  };
  return http::WebSocketHandler{joined, received, left};
}

void RemoveClosedWebSocketConnection(hub::Hub& hub) {
  std::lock_guard lock(hub.mu);
  auto& clients = hub.clients;
  logging::Println("Removing empty connection");
  if (logging::Enabled()) {
    std::string listing = "[";
    for (const auto& c : clients) {
      if (listing.size() > 1) listing += ' ';
      listing += c->Name();
    }
    listing += ']';
    logging::Println(listing);
  }
  // Drops whatever reports itself closed, not just the connection that left, so one departure also
  // clears others that died.
  std::erase_if(clients, [](const auto& c) { return !c->IsOpen(); });
}

void RegisterMeasurementSocket(http::Router& router, hub::Hub& hub) {
  router.WebSocket("/ws/notifier", WebSocketMeasureNotifier(hub));
}

}  // namespace apiserver::api
