#pragma once
// A scanner on a pseudo-terminal, as the station's serial scanner, reached
// through a link at the configured device path. Unplugged, the device goes
// away with its link, as a USB scanner's node does; plugged in again, it is a
// new terminal at the same path.

#include <pty.h>
#include <unistd.h>

#include <filesystem>
#include <string_view>
#include <system_error>

namespace fixture {

class Scanner {
 public:
  explicit Scanner(std::filesystem::path link) : link_(std::move(link)) { Plug(); }
  ~Scanner() { Unplug(); }
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  void Scan(std::string_view code) const { (void)!::write(master_, code.data(), code.size()); }
  void Plug() {
    Unplug();
    char name[256];
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) return;
    std::filesystem::create_symlink(name, link_);
  }
  void Unplug() {
    std::error_code ignored;
    std::filesystem::remove(link_, ignored);
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
    slave_ = master_ = -1;
  }

 private:
  std::filesystem::path link_;
  int master_ = -1, slave_ = -1;
};

}  // namespace fixture
