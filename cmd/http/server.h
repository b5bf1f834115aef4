#pragma once
// The HTTP server: listens on one IPv4 address and serves an App with one I/O
// thread per core and a pool of handler threads. Usable in-process, so tests
// can serve on port 0 and stop again.
//
// Thread-safety: Listen, Start and Run from one thread; Stop from any thread.

#include "base/errors/errors.h"
#include "http/limits.h"
#include "http/router.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace apiserver::http {

struct ServerOptions {
  std::size_t ioThreads = 0;             // 0: one per core
  std::size_t handlerThreads = 16;       // handlers that may block at the same time
  std::size_t connections = 0;           // open connections at most; 0: ConnectionBound()
  std::size_t connectionsPerClient = 0;  // from one client address; 0: connections / kClientShare
  Deadlines deadlines;
};

class Server {
 public:
  // app must outlive the server.
  explicit Server(const App& app, ServerOptions options = {});
  ~Server();  // NOLINT(bugprone-exception-escape): see the definition
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens; port 0 lets the system choose. Serves nothing yet.
  errors::Status Listen(std::string_view address, std::int64_t port);
  std::uint16_t Port() const;

  // Serves on background threads and returns at once.
  void Start();
  // Serves until Stop; does not return otherwise.
  void Run();
  // Closes every connection, lets the WebSocket handlers see their clients
  // leave, and joins all threads.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace apiserver::http
