#pragma once
// Field tables: each stored record is a plain struct plus one constant table of
// its fields. JSON, CSV, validation, SQL columns and the log form are generic
// code that walks the table, so no record writes its own codec.
//
//   template <> struct record::Traits<Eth> {
//     static constexpr std::string_view name = "Eth", table = "eths";
//     static constexpr auto fields = std::to_array<record::Field<Eth>>({
//         {.name = "ID", .form = record::Json::None, .column = "id", .member = &Eth::ID},
//         {.name = "Ip", .json = "Ip", .column = "ip", .member = &Eth::Ip, .rules = "omitempty,ip4_addr"}});
//   };

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace apiserver::record {

enum class Json {
  Always,     // always written
  OmitEmpty,  // left out when 0, false or empty
  Quoted,     // decimal integer in quotes, left out when 0; read back only from a quoted decimal
  None,       // never written or read
  Raw,        // text that holds JSON of its own, written as it is (null when empty); read as any JSON value
};

template <class R>
using Member =
    std::variant<std::string R::*, bool R::*, std::int64_t R::*, std::uint64_t R::*, std::uint32_t R::*, double R::*>;

// The longest text a client may give any field: settings, names, addresses and
// passwords all fit well inside it, and nothing larger is ever stored.
inline constexpr std::uint32_t kMaxTextLength = 1024;

template <class R>
struct Field {
  std::string_view name;    // the field's own name: validation messages
  std::string_view json{};  // JSON key
  Json form = Json::Always;
  std::string_view column{};  // SQL column; empty when the field lives only in memory
  Member<R> member;
  std::string_view rules{};                   // validation rules, comma separated, tried in order
  std::string_view csv{};                     // CSV header
  std::string_view embeddedIn{};              // name of the embedded record that holds the field
  std::span<const std::string_view> names{};  // log names of an enumerated integer, by value
  std::uint32_t maxLength = kMaxTextLength;   // longest text read from JSON, in bytes
  bool secret = false;                        // a password: shown only as "********", never compared in the open
  bool address = false;                       // an address that may hold a password: shown masked
};

// Specialised beside each record with `name`, `table` and `fields`.
template <class R>
struct Traits;

template <class R>
concept Stored = requires {
  Traits<R>::name;
  Traits<R>::fields;
};

}  // namespace apiserver::record
