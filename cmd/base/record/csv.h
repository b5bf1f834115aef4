#pragma once
// CSV rows of records: the table's CSV headers, comma separated, lines ending in
// a single line feed, standard quoting.

#include "base/record/record.h"
#include "base/record/text.h"

#include <string>
#include <string_view>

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

}  // namespace apiserver::record
