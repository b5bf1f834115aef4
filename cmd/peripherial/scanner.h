#pragma once
// The barcode scanner: one task owns the serial port and keeps the last code
// read; measurements take it and clear it.
//
// Thread-safety: currentBarcode is read, written and cleared whole under a
// lock; IsScannerConnected is written by the scanner task alone.

#include <atomic>
#include <stop_token>
#include <string>
#include <string_view>

namespace peripherial {

inline constexpr std::string_view kNoScannerBarcode = "0000000000000";

extern std::atomic<bool> IsScannerConnected;

// The scanner task's body; returns only when stop is requested.
void StartScanner(std::stop_token stop);

// The last code while the latest configuration uses the scanner (empty when
// nothing was scanned since it was cleared), else thirteen zeros.
std::string GetBarcode();
// Empties the last code while the scanner is in use.
void ClearBarcode();
// Empties the last code only while it is still taken: the code of a parcel
// that was never stored leaves with that parcel, and a newer scan stays.
void ClearBarcodeIf(std::string_view taken);
// The latest configuration's scanner flag; false when none can be read.
bool useBarcodeScanner();
// Stores s as the last code, less one trailing carriage return.
void scanTrigger(std::string_view s);

}  // namespace peripherial
