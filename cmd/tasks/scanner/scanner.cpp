#include "tasks/scanner/scanner.h"

#include "base/errors/check.h"
#include "base/logging/log.h"
#include "base/support/support.h"
#include "tasks/scanner/port.h"

#include <sodium.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

namespace apiserver::scanner {

namespace {

using namespace std::chrono_literals;

constexpr errors::DictionaryErr kUnableOpenPort{"Unable open port"};
constexpr auto kRetryPause = 3s;
constexpr auto kReadPause = 10ms;

std::string hex(std::string_view bytes) {
  std::string out(bytes.size() * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  out.pop_back();  // the terminating NUL
  return out;
}

// Wakes the scanner task's read when the task is asked to stop.
struct Interrupt {
  Interrupt() : fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Interrupt() { ::close(fd); }
  Interrupt(const Interrupt&) = delete;
  Interrupt& operator=(const Interrupt&) = delete;
  int fd;
};

}  // namespace

Scan Scanner::Barcode() {
  if (!live_.UseBarcodeScanner()) return {.code = std::string(kNoScannerBarcode)};
  std::lock_guard lock(mu_);
  return last_;
}

void Scanner::Clear(std::uint64_t number) {
  std::lock_guard lock(mu_);
  if (number != 0 && last_.number == number) last_ = {};
}

std::uint64_t Scanner::Trigger(std::string_view s) {
  if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
  std::lock_guard lock(mu_);
  last_ = {.code = std::string(s), .number = ++reads_};
  return last_.number;
}

void Scanner::Run(std::stop_token stop, const std::string& device) {
  // Closed only after the wake below has ended: the thread that asks the task
  // to stop may still be writing to it when the loop sees the request.
  Interrupt interrupt;
  std::stop_callback wake(stop, [fd = interrupt.fd] {
    std::uint64_t one = 1;
    (void)::write(fd, &one, sizeof one);
  });
  std::unique_ptr<Port> port;
  // The read of the last code while nothing has closed it: the scanner ends
  // each code with a carriage return, so this may be the front of one it is
  // still sending. 0: none.
  std::uint64_t unfinished = 0;
  bool toldOpenFailure = false;
  while (!stop.stop_requested()) {
    if (!live_.UseBarcodeScanner()) {
      if (!support::SleepFor(stop, kRetryPause)) break;
      connected_ = true;
      continue;
    }
    if (!port) {
      logging::Println("Scanner: opening com port");
      auto opened = Port::Open(device);
      if (!opened) {
        // Told once per outage: a station without its scanner tries again
        // every few seconds for as long as it runs.
        if (!toldOpenFailure) errors::CheckError(opened, kUnableOpenPort);
        toldOpenFailure = true;
        logging::Println("Scanner: opening com port, error: ", opened.error().text);
        if (!support::SleepFor(stop, kRetryPause)) break;
        connected_ = false;
        continue;
      }
      port = std::move(*opened);
      toldOpenFailure = false;
    }
    connected_ = true;
    auto data = port->Read(interrupt.fd);
    if (stop.stop_requested()) break;
    if (!data) {
      logging::Warning("Scanner: read data error: ", data.error().text);
      // Cut off by the scanner's loss: a parcel must not be filed under a piece
      // of its code. A newer code, or one already taken, is left alone.
      Clear(unfinished);
      unfinished = 0;
      port.reset();
      connected_ = false;
      continue;
    }
    connected_ = true;
    if (!data->empty()) {
      logging::Println("Scanner: read data: ", hex(*data));
      std::uint64_t number = Trigger(*data);
      bool closed = data->ends_with('\r') || data->ends_with('\n');
      unfinished = closed ? 0 : number;
    }
    if (!support::SleepFor(stop, kReadPause)) break;
  }
}

}  // namespace apiserver::scanner
