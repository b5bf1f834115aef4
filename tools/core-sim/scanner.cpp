#include "scanner.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

namespace coresim {
namespace {

std::string failure(std::string_view what) { return std::string(what) + ": " + std::generic_category().message(errno); }

}  // namespace

std::expected<ScannerPort, std::string> ScannerPort::Open(const std::filesystem::path& link) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return std::unexpected(failure("cannot open a pseudo-terminal"));
  std::array<char, 128> name{};
  if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name.data(), name.size()) != 0) {
    std::string error = failure("cannot unlock the pseudo-terminal");
    close(master);
    return std::unexpected(std::move(error));
  }
  const int slave = open(name.data(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    std::string error = failure("cannot open " + std::string(name.data()));
    close(master);
    return std::unexpected(std::move(error));
  }
  // Raw from the start: a code that arrives before the backend configures the
  // port must not have its carriage return turned into a line feed.
  termios tio{};
  if (tcgetattr(slave, &tio) == 0) {
    cfmakeraw(&tio);
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    tcsetattr(slave, TCSANOW, &tio);
  }
  ScannerPort port(master, slave, name.data());

  if (!link.empty()) {
    std::error_code ec;
    // Only a link left by an earlier run is replaced; anything else there is not ours.
    if (std::filesystem::is_symlink(link, ec)) std::filesystem::remove(link, ec);
    std::filesystem::create_symlink(port.path_, link, ec);
    if (ec) return std::unexpected("cannot link " + link.string() + ": " + ec.message());
    port.link_ = link;
  }
  return port;
}

ScannerPort::ScannerPort(ScannerPort&& other) noexcept
    : master_(std::exchange(other.master_, -1)),
      slave_(std::exchange(other.slave_, -1)),
      path_(std::move(other.path_)),
      link_(std::exchange(other.link_, {})) {}

ScannerPort::~ScannerPort() {
  if (!link_.empty()) {
    std::error_code ec;
    // Someone may have put their own file there since; leave it.
    if (std::filesystem::read_symlink(link_, ec) == path_) std::filesystem::remove(link_, ec);
  }
  if (slave_ >= 0) close(slave_);
  if (master_ >= 0) close(master_);
}

std::expected<void, std::string> ScannerPort::Send(std::string_view code) {
  // Codes nobody read while the backend had the port closed are stale; a
  // reader that finds several at once would store a jumble.
  tcflush(slave_, TCIFLUSH);
  std::string line(code);
  line.push_back('\r');
  const ssize_t n = write(master_, line.data(), line.size());
  if (n != static_cast<ssize_t>(line.size())) return std::unexpected(failure("cannot write to " + path_));
  return {};
}

}  // namespace coresim
