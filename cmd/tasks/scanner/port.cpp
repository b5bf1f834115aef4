/*
 * Opens a serial device in raw mode and reads it until bytes come, the line fails or a second
 * descriptor interrupts the wait. Open hands out a Port only once the device is configured, and
 * the Port then owns the descriptor and closes it. Read first polls both descriptors, then reads
 * from the device alone.
 */
#include "tasks/scanner/port.h"

#include "base/support/text.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace apiserver::scanner {

namespace {

// The most one Read returns: 50 waiting bytes take two calls, 40 and then 10.
constexpr std::size_t kReadSize = 40;

errors::Status configure(int fd) {
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return errors::Fail(support::ErrnoText(errno));
  ::cfsetispeed(&t, B9600);
  ::cfsetospeed(&t, B9600);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  t.c_cflag |= CS8 | CREAD | CLOCAL;  // the stop-bit setting stays as the device had it
  // No byte is translated or swallowed: with ICRNL left on, a carriage return would arrive as a
  // line feed, which Scanner::Trigger does not strip.
  t.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ECHONL | ISIG | IEXTEN);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSANOW, &t) != 0) return errors::Fail(support::ErrnoText(errno));
  return {};
}

}  // namespace

errors::Result<std::unique_ptr<Port>> Port::Open(const std::string& device) {
  // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the device from
  // becoming the process's controlling terminal.
  int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errors::Fail("open " + device + ": " + support::ErrnoText(errno));
  if (!::isatty(fd)) {
    ::close(fd);
    return errors::Fail("open " + device + ": not a terminal device");
  }
  if (auto st = configure(fd); !st) {
    ::close(fd);
    return std::unexpected(st.error());
  }
  // Configured without blocking; reads from now on wait for data.
  int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return std::unique_ptr<Port>(new Port(fd));
}

Port::~Port() { ::close(fd_); }

errors::Result<std::string> Port::Read(int interruptFd) {
  pollfd fds[2] = {{fd_, POLLIN, 0}, {interruptFd, POLLIN, 0}};
  while (true) {
    int n = ::poll(fds, interruptFd >= 0 ? 2 : 1, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errors::Fail("read: " + support::ErrnoText(errno));
    }
    // Looked at before the device, so an interrupt wins even when bytes are waiting. A hang-up or
    // error on the device falls through to the read below, which reports it.
    if (interruptFd >= 0 && (fds[1].revents & POLLIN)) return std::string();
    break;
  }
  char buf[kReadSize];
  while (true) {
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n > 0) return std::string(buf, static_cast<std::size_t>(n));
    // A terminal that hangs up reads as the end of the file: the scanner is gone.
    if (n == 0) return errors::Fail("EOF");
    if (errno == EINTR) continue;
    return errors::Fail("read " + support::ErrnoText(errno));
  }
}

}  // namespace apiserver::scanner
