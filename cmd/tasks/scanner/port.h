#pragma once
// The scanner's serial terminal: 9600 baud, 8 data bits, no parity, raw.
//
// Thread-safety: a port belongs to the scanner task; Interrupt alone may be
// called from another thread.

#include "base/errors/errors.h"

#include <memory>
#include <string>

namespace apiserver::scanner {

class Port {
 public:
  static errors::Result<std::unique_ptr<Port>> Open(const std::string& device);
  ~Port();
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  // Blocks until at least one byte is there and returns at most 40 bytes; an
  // error when the device fails or hangs up. Empty when interrupted.
  errors::Result<std::string> Read(int interruptFd);

 private:
  explicit Port(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace apiserver::scanner
