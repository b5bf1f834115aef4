#pragma once
// Error values and the fixed texts that head log lines and errors.

#include <fmt/format.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace apiserver::errors {

// What went wrong, so a caller can choose its answer without reading the text.
enum class Kind {
  Internal,  // the station itself: a file, a command, the core
  Invalid,   // what was sent is refused: it does not decode, or breaks a rule
  Store,     // the database failed the operation
  NotFound,  // no record answers the request
};

// An error: its exact text, as the station shows and logs it, and its kind.
struct Error {
  std::string text;
  Kind kind = Kind::Internal;
  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string text, Kind kind = Kind::Internal) {
  return std::unexpected(Error{std::move(text), kind});
}

// The same outcome, its error (if any) of the given kind.
template <class T>
std::expected<T, Error> As(Kind kind, std::expected<T, Error> r) {
  if (!r) r.error().kind = kind;
  return r;
}

// A fixed text heading log lines and errors. Printed, it shows its plain text.
struct DictionaryErr {
  std::string_view text;
  Error Err(Kind kind = Kind::Internal) const { return Error{std::string(text), kind}; }
};

// The texts shared by several subjects; a subject's own texts stand beside it.
inline constexpr DictionaryErr kUnableToReadFile{"Unable to read file "};
inline constexpr DictionaryErr kUnableToCreateNewItem{"Unable to create new item"};
inline constexpr DictionaryErr kUnableToDeleteOldestRecord{"Unable to delete Oldest Record"};
inline constexpr DictionaryErr kUnableToGetListOfRecords{"Unable to get list of records"};
inline constexpr DictionaryErr kUnableToGetAmountOfRecords{"Unable to get amount of records"};
inline constexpr DictionaryErr kUnableToGetDataFromDb{"Unable to get data from db"};
inline constexpr DictionaryErr kErrorRunWebServer{"error run web server "};
inline constexpr DictionaryErr kRecordNotFound{"record not found"};
inline constexpr DictionaryErr kWhereConditionsRequired{"WHERE conditions required"};
inline constexpr DictionaryErr kUnableToUnmarshalItem{"Unable to unmarshal item"};
inline constexpr DictionaryErr kUnableToMarshalItem{"Unable to marshal item"};
inline constexpr DictionaryErr kUnableToSaveItem{"Unable to save item to database"};
inline constexpr DictionaryErr kUnableToCreateFile{"Unable to create file "};
inline constexpr DictionaryErr kUnableToRemoveFile{"Unable to remove file"};

// Refusals an operator meets at the station's screen; the front end knows each
// by its text and says it in the operator's language.
inline constexpr DictionaryErr kNoBarcodeScanned{"no barcode scanned"};
inline constexpr DictionaryErr kCoreRefusedMeasure{"the core did not measure the parcel"};
inline constexpr DictionaryErr kMeasureNotSaved{"the measurement could not be saved"};
inline constexpr DictionaryErr kWifiPassPhrase{"the Wi-Fi pass phrase must be 8 to 63 characters or 64 hex digits"};
inline constexpr DictionaryErr kDayNotADate{"day must be a date as YYYY-MM-DD"};

}  // namespace apiserver::errors

template <>
struct fmt::formatter<apiserver::errors::Error> : fmt::formatter<std::string_view> {
  auto format(const apiserver::errors::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.text, ctx);
  }
};

template <>
struct fmt::formatter<apiserver::errors::DictionaryErr> : fmt::formatter<std::string_view> {
  auto format(const apiserver::errors::DictionaryErr& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.text, ctx);
  }
};
