/*
 * Builds the SOAP request for one measurement by filling the placeholders of kSOAPTemplate. Text
 * values pass through EscapeXML before they enter the value table, while numbers go in as plain
 * decimal digits. The overload that takes a date does all the work; the other one only supplies
 * the current local date.
 */
#include "domain/erp/soaprequest.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <utility>

namespace apiserver::erp {

// Reads the input once and appends to a separate string, so the ampersands it writes are not
// escaped again. Text that is already escaped is, though: a given "&lt;" leaves as "&amp;lt;", so
// each value must pass through here exactly once.
std::string EscapeXML(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string GenerateSoapRequest(const SOAPAuthData& settings, const measurement::Measurement& measure,
                                const std::tm& date) {
  // Wrapping, not undefined, when a corrupt record multiplies past 64 bits.
  auto volume =
      static_cast<std::int64_t>(static_cast<std::uint64_t>(measure.Width) * static_cast<std::uint64_t>(measure.Height) *
                                static_cast<std::uint64_t>(measure.Long));
  // The keys must match the template's names letter for letter. DATE is day, month, year without
  // separators: tm_mday 5, tm_mon 2 and tm_year 124 give "05032024", as tm_mon counts from 0 and
  // tm_year from 1900.
  const std::array<std::pair<std::string_view, std::string>, 11> values{{
      {"DEVURL", EscapeXML(settings.Devurl)},
      {"USER", EscapeXML(settings.User)},
      {"PASS", EscapeXML(settings.Pass)},
      {"WIDTH", std::to_string(measure.Width)},
      {"HEIGHT", std::to_string(measure.Height)},
      {"LONG", std::to_string(measure.Long)},
      {"WEIGHT", std::to_string(measure.Weight)},
      {"BARCODE", EscapeXML(measure.Barcode)},
      {"DATE", fmt::format("{:02d}{:02d}{}", date.tm_mday, date.tm_mon + 1, date.tm_year + 1900)},
      {"VOLUME", std::to_string(volume)},
      {"ID", std::to_string(measure.ID)},
  }};

  // One pass over the template: an inserted value is never read again, so a
  // user name such as "${PASS}" arrives as written.
  std::string out;
  out.reserve(kSOAPTemplate.size() + 256);
  std::size_t at = 0;
  while (true) {
    std::size_t open = kSOAPTemplate.find("${", at);
    if (open == std::string_view::npos) break;
    // Relies on each "${" of the template having its closing brace. With "${USER}" at open 10,
    // close is 16 and the name has 16 - 10 - 2 = 4 characters. A name without a key in the table
    // is dropped from the output.
    std::size_t close = kSOAPTemplate.find('}', open);
    std::string_view name = kSOAPTemplate.substr(open + 2, close - open - 2);
    out.append(kSOAPTemplate.substr(at, open - at));
    for (const auto& [key, value] : values) {
      if (key == name) out += value;
    }
    at = close + 1;
  }
  out.append(kSOAPTemplate.substr(at));
  return out;
}

std::string GenerateSoapRequest(const SOAPAuthData& settings, const measurement::Measurement& measure) {
  std::time_t now = std::time(nullptr);
  std::tm date{};
  // The reentrant form fills the caller's own struct, so requests built on several threads do not
  // share a buffer.
  localtime_r(&now, &date);
  return GenerateSoapRequest(settings, measure, date);
}

}  // namespace apiserver::erp
