#pragma once
// The barcode scanner, played on a pseudo-terminal whose far end the backend
// opens as its serial port.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace coresim {

class ScannerPort {
 public:
  // With a link path, a symbolic link there names the terminal, so a station's
  // settings can keep one device path from run to run.
  static std::expected<ScannerPort, std::string> Open(const std::filesystem::path& link);

  ScannerPort(ScannerPort&& other) noexcept;
  ScannerPort& operator=(ScannerPort&&) = delete;
  ScannerPort(const ScannerPort&) = delete;
  ~ScannerPort();

  const std::string& Path() const { return path_; }

  // One code as the scanner sends it: the digits and a carriage return in one transfer.
  std::expected<void, std::string> Send(std::string_view code);

 private:
  ScannerPort(int master, int slave, std::string path) : master_(master), slave_(slave), path_(std::move(path)) {}

  int master_ = -1;
  // Held open so that the terminal keeps its raw settings and codes queue up
  // while the backend has the port closed.
  int slave_ = -1;
  std::string path_;
  std::filesystem::path link_;
};

}  // namespace coresim
