#pragma once
// The front ends that follow the station live: every open WebSocket connection,
// in the order in which they joined. Connections add and prune themselves; the
// notifier's broadcast walks the list.
//
// Thread-safety: hold WebSocketHub.mu for every access to WebSocketHub.clients,
// and across a whole walk of it.

#include "errorsCheck/errors.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace settings {

// One open WebSocket connection, as code outside the web server sees it.
//
// Thread-safety: every member may be called from any thread.
class WebSocketClient {
 public:
  virtual ~WebSocketClient() = default;

  // Writes frame as one text frame and waits at most bound for the write to
  // finish. A write that cannot finish in time is an error (the client is
  // stalled); the frame may still leave later unless the client is closed.
  virtual errorsCheck::Status SendText(std::shared_ptr<const std::string> frame, std::chrono::milliseconds bound) = 0;

  // False from the moment the connection is known to be closed.
  virtual bool IsOpen() const = 0;

  // Drops the connection at once, without the closing handshake: a client that
  // cannot take a frame cannot take a close frame either.
  virtual void Close() = 0;

  // How the connection shows in the log: the peer's address.
  virtual std::string Name() const = 0;
};

struct WebSocketClients {
  std::mutex mu;
  std::vector<std::shared_ptr<WebSocketClient>> clients;
};

extern WebSocketClients WebSocketHub;

}  // namespace settings
