#pragma once
// CSV rows of records: the table's CSV headers, comma separated, lines ending in
// a single line feed, standard quoting.

#include "base/record/record.h"
#include "base/record/text.h"

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace apiserver::record {

// Quotes a field holding a comma, a double quote, a CR or LF, or starting with
// white space, doubling the quotes inside. separator: the field separator the
// text is written with (a semicolon for spreadsheets set to a decimal comma).
void AppendCsvField(std::string& out, std::string_view field, char separator = ',');
// A stored text as a field: one that a spreadsheet would run as a formula
// (beginning with "=", "+", "-", "@", a tab or a carriage return) gets a
// leading "'" first, then the usual quoting.
void AppendCsvText(std::string& out, std::string_view text, char separator = ',');

template <Stored R>
void AppendCsvHeader(std::string& out) {
  bool first = true;
  for (const auto& f : Traits<R>::fields) {
    if (f.csv.empty()) continue;
    if (!first) out += ',';
    first = false;
    AppendCsvField(out, f.csv);
  }
  out += '\n';
}

template <Stored R>
void AppendCsvRow(std::string& out, const R& r) {
  bool first = true;
  for (const auto& f : Traits<R>::fields) {
    if (f.csv.empty()) continue;
    if (!first) out += ',';
    first = false;
    std::visit(
        [&](auto m) {
          const auto& v = r.*m;
          // Numbers and flags never hold a character that needs quoting, and
          // stay numbers: a negative weight is -5, not a formula.
          if constexpr (std::is_same_v<std::remove_cvref_t<decltype(v)>, std::string>)
            AppendCsvText(out, v);
          else
            AppendPlain(out, v);
        },
        f.member);
  }
  out += '\n';
}

// The columns of a stored row as it is read (a Row of the store): index i is
// the i-th field of the table that has a column.
template <class C>
concept StoredColumns = requires(const C& c, int i) {
  { c.Text(i) } -> std::convertible_to<std::string_view>;
  { c.Int64(i) } -> std::convertible_to<std::int64_t>;
  { c.Double(i) } -> std::convertible_to<double>;
};

// The row AppendCsvRow writes for the record these columns would be read into,
// written straight from the columns: a long export copies no text twice.
template <Stored R, StoredColumns C>
void AppendCsvColumns(std::string& out, const C& columns) {
  int column = 0;
  bool first = true;
  for (const auto& f : Traits<R>::fields) {
    const int at = f.column.empty() ? -1 : column++;
    if (f.csv.empty()) continue;
    if (!first) out += ',';
    first = false;
    std::visit(
        [&](auto m) {
          using V = std::remove_cvref_t<decltype(std::declval<const R&>().*m)>;
          if constexpr (std::is_same_v<V, std::string>)
            AppendCsvText(out, at < 0 ? std::string_view() : std::string_view(columns.Text(at)));
          else if constexpr (std::is_same_v<V, bool>)
            AppendPlain(out, at >= 0 && columns.Int64(at) != 0);
          else if constexpr (std::is_floating_point_v<V>)
            AppendPlain(out, at < 0 ? V{} : static_cast<V>(columns.Double(at)));
          else
            AppendPlain(out, at < 0 ? V{} : static_cast<V>(columns.Int64(at)));
        },
        f.member);
  }
  out += '\n';
}

}  // namespace apiserver::record
