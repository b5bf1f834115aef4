#pragma once
// A scanner on a pseudo-terminal, as the station's serial scanner, reached
// through a link at the configured device path.

#include <pty.h>
#include <unistd.h>

#include <filesystem>
#include <string_view>

namespace fixture {

class Scanner {
 public:
  explicit Scanner(const std::filesystem::path& link) {
    char name[256];
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) return;
    std::filesystem::create_symlink(name, link);
  }
  ~Scanner() { Unplug(); }
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  void Scan(std::string_view code) const { (void)!::write(master_, code.data(), code.size()); }
  void Unplug() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
    slave_ = master_ = -1;
  }

 private:
  int master_ = -1, slave_ = -1;
};

}  // namespace fixture
