#pragma once
// Error values and the fixed texts that head log lines and errors.

#include <fmt/format.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace errorsCheck {

// An error as the station shows it: nothing but its exact text.
struct Error {
  std::string text;
  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string text) { return std::unexpected(Error{std::move(text)}); }

// A fixed text heading log lines and errors. Printed, it shows its plain text.
struct DictionaryErr {
  std::string_view text;
  Error Err() const { return Error{std::string(text)}; }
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

}  // namespace errorsCheck

template <>
struct fmt::formatter<errorsCheck::Error> : fmt::formatter<std::string_view> {
  auto format(const errorsCheck::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.text, ctx);
  }
};

template <>
struct fmt::formatter<errorsCheck::DictionaryErr> : fmt::formatter<std::string_view> {
  auto format(const errorsCheck::DictionaryErr& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.text, ctx);
  }
};
