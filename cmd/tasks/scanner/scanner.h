#pragma once
// The barcode scanner: one task owns the serial port and keeps the last code
// read; measurements take it and clear it.
//
// Thread-safety: the last code is read, written and cleared whole under the
// scanner's lock; the connected flag is written by the scanner task alone.

#include "tasks/livesettings/livesettings.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>

namespace apiserver::scanner {

inline constexpr std::string_view kNoScannerBarcode = "0000000000000";

// A code as the scanner read it, with the number of the read that brought it:
// a parcel takes the code with its number, and clears only that read, so a
// code scanned for the next parcel meanwhile stays.
struct Scan {
  std::string code;
  std::uint64_t number = 0;  // 0: nothing to clear (no code, or the scanner out of use)
};

class Scanner {
 public:
  // The configuration that switches the scanner on and off is live's.
  explicit Scanner(const livesettings::LiveSettings& live) : live_(live) {}

  // The scanner task's body on the serial port at device; returns only when
  // stop is requested. A code that no carriage return or line feed has closed
  // when the port fails is dropped: the scanner went while sending it.
  void Run(std::stop_token stop, const std::string& device);

  // Whether the scanner can be read (always, while it is switched off).
  bool Connected() const { return connected_.load(); }
  void SetConnected(bool connected) { connected_ = connected; }

  // The last code while the configuration uses the scanner (empty when
  // nothing was scanned since it was cleared), else thirteen zeros.
  Scan Barcode();
  // Empties the last code while it is still the one read as number: what a
  // parcel took goes with it, and a newer code stays.
  void Clear(std::uint64_t number);
  // Stores s as the last code, less one trailing carriage return; its number.
  std::uint64_t Trigger(std::string_view s);

 private:
  const livesettings::LiveSettings& live_;
  std::atomic<bool> connected_{false};
  std::mutex mu_;
  Scan last_;
  std::uint64_t reads_ = 0;
};

}  // namespace apiserver::scanner
