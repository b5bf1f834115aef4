#pragma once
// What every session of one server shares: the route table, the I/O context,
// the handler pool, and the WebSocket sessions still alive.

#include "http/connectionslots.h"
#include "http/handlerpool.h"
#include "http/limits.h"
#include "http/router.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace apiserver::http {

class WebSocketSession;

// A connection's socket, bound by type to the context of the one thread that
// runs it: everything done with a connection runs on that thread, in order,
// with no strand to lock and no type-erased executor on the path of every read
// and write.
using Executor = boost::asio::io_context::executor_type;
using ConnectionSocket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, Executor>;

struct ServerCore {
  ServerCore(const App& a, std::size_t ioThreads, std::size_t handlerThreads, std::size_t connections,
             std::size_t perClient, Deadlines d)
      : app(a), deadlines(d), slots(connections, perClient), handlers(handlerThreads) {
    for (std::size_t i = 0; i < ioThreads; ++i) iocs.push_back(std::make_unique<boost::asio::io_context>(1));
  }

  const App& app;
  const Deadlines deadlines;
  // Declared before the I/O context: sessions destroyed with it give their places back here.
  ConnectionSlots slots;

  // Declared before the I/O context: sessions destroyed with it still report here.
  std::mutex wsMu;
  std::condition_variable wsGone;
  std::vector<std::weak_ptr<WebSocketSession>> webSockets;
  std::size_t webSocketsAlive = 0;

  // One context per I/O thread, each run by that thread alone: a connection
  // stays on the thread that took it, and no two threads contend for one
  // context's queue and reactor on every read and write.
  std::vector<std::unique_ptr<boost::asio::io_context>> iocs;
  // Handlers may block for seconds; they never run on the I/O threads.
  HandlerPool handlers;
};

}  // namespace apiserver::http
