#pragma once
// A WebSocket client for tests: blocking writes, reads with a time limit.
//
// Beast stays in wsclient.cpp: a dozen test files use this client, and each
// would otherwise compile the WebSocket stream's templates again.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace wsclient {

class Client {
 public:
  // receiveBuffer: a small SO_RCVBUF makes a client that stops reading stall the server quickly.
  // from: the loopback address to connect from (such as "127.0.0.2"), 127.0.0.1 when none.
  explicit Client(unsigned short port, std::string target = "/ws/notifier", int receiveBuffer = 0,
                  const char* from = nullptr);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Whether the server's handshake reply carries the header field.
  bool HandshakeHas(std::string_view field) const;

  void Send(const std::string& text);
  void SendBinary(const std::string& bytes);
  // Bytes straight onto the socket, framed or not.
  void WriteRaw(std::string_view bytes);

  // The next message, or none when none arrives in time or the connection
  // ended. After a timeout the client is no longer usable.
  std::optional<std::string> Read(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // True when the server ends the connection within timeout, whatever it sent before.
  bool EndsWithin(std::chrono::milliseconds timeout);

  // With the closing handshake.
  void Close();
  // Without it, as when the network drops.
  void Drop();
  // The code of the server's close frame; 0 when none came.
  unsigned CloseCode() const;
  // Why the last read that finished in time gave no message.
  std::string LastError() const;
  // The socket's descriptor, to poll many clients from one thread.
  int NativeHandle();

 private:
  struct Connection;
  std::unique_ptr<Connection> c_;
};

}  // namespace wsclient
