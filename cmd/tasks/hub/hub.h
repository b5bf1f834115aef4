#pragma once
// The front ends that follow the station live: every open WebSocket connection,
// in the order in which they joined. Connections add and prune themselves; the
// notifier's broadcast walks the list.
//
// Thread-safety: hold the hub's mu for every access to its clients, and across
// a whole walk of them.

#include "base/errors/errors.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace apiserver::hub {

// The outcome of one write to a front end.
using WriteDone = std::function<void(errors::Status)>;

// One open WebSocket connection, as code outside the web server sees it.
//
// Thread-safety: every member may be called from any thread.
class WebSocketClient {
 public:
  virtual ~WebSocketClient() = default;

  // Queues frame as one text frame and returns at once. done is called
  // exactly once with the outcome, on whichever thread finishes the write (the
  // caller's own when the connection is already closed); it must not block.
  virtual void SendText(std::shared_ptr<const std::string> frame, WriteDone done) = 0;

  // False from the moment the connection is known to be closed.
  virtual bool IsOpen() const = 0;

  // Drops the connection at once, without the closing handshake: a client that
  // cannot take a frame cannot take a close frame either.
  virtual void Close() = 0;

  // How the connection shows in the log: the peer's address.
  virtual std::string Name() const = 0;
};

// What the front ends were last told, for one that joins later and for the
// station's health line. Times are those of the system clock.
struct LastTold {
  std::shared_ptr<const std::string> message;  // the latest broadcast; null before the first
  std::chrono::system_clock::time_point at{};
  std::chrono::system_clock::time_point coreHeardAt{};  // the latest message that came from a reading
};

struct Hub {
  std::mutex mu;
  std::vector<std::shared_ptr<WebSocketClient>> clients;
  LastTold last;  // under mu
};

}  // namespace apiserver::hub
