#pragma once
// The barcode scanner: one task owns the serial port and keeps the last code
// read; measurements take it and clear it.
//
// Thread-safety: the last code is read, written and cleared whole under the
// scanner's lock; the connected flag is written by the scanner task alone.

#include "db/initdb/pool.h"

#include <atomic>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>

namespace peripherial {

inline constexpr std::string_view kNoScannerBarcode = "0000000000000";

// The latest configuration's scanner flag; false when none can be read.
bool useBarcodeScanner(db::Pool& pool);

class Scanner {
 public:
  // The configuration that switches the scanner on and off is read from pool.
  explicit Scanner(db::Pool& pool) : pool_(pool) {}

  // The scanner task's body on the serial port at device; returns only when
  // stop is requested. A code that no carriage return or line feed has closed
  // when the port fails is dropped: the scanner went while sending it.
  void Run(std::stop_token stop, const std::string& device);

  // Whether the scanner can be read (always, while it is switched off).
  bool Connected() const { return connected_.load(); }
  void SetConnected(bool connected) { connected_ = connected; }

  // The last code while the latest configuration uses the scanner (empty when
  // nothing was scanned since it was cleared), else thirteen zeros.
  std::string Barcode();
  // Empties the last code while the scanner is in use.
  void Clear();
  // Empties the last code only while it is still taken: the code of a parcel
  // that was never stored leaves with that parcel, and a newer scan stays.
  void ClearIf(std::string_view taken);
  // Stores s as the last code, less one trailing carriage return.
  void Trigger(std::string_view s);

 private:
  db::Pool& pool_;
  std::atomic<bool> connected_{false};
  std::mutex mu_;
  std::string barcode_;
};

}  // namespace peripherial
