/*
 * Appends a ";"-separated export, piece by piece, to a string the caller owns. The configuration
 * is turned into a form from which the header takes its language and units and the rows their
 * scaling and decimal mark, so both must be given the same form. The column order is spelled out
 * twice, in the header's names and in the row's statements, and a change to one needs the same
 * change in the other.
 */
#include "domain/measurement/spreadsheet.h"

#include "base/record/csv.h"

#include <fmt/format.h>

#include <array>
#include <string_view>

namespace apiserver::measurement {

namespace {

constexpr char kSeparator = ';';

// value with at most digits decimals, trailing zeros dropped.
std::string decimal(double value, int digits, bool comma) {
  std::string text = fmt::format("{:.{}f}", value, digits);
  // Without a point the zeros belong to the number: 100 with no decimals must not shrink to 1.
  // With three digits 1.5 goes from "1.500" to "1.5", and 2 from "2.000" through "2." to "2".
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  // A tiny negative such as -0.0004 is formatted as "-0.000" and trimmed to "-0".
  if (text == "-0") text = "0";
  if (comma)
    for (char& c : text)
      if (c == '.') c = ',';
  return text;
}

}  // namespace

SheetForm SheetFormOf(const configuration::Configuration& c) {
  return {.kilograms = c.MeasureUnits == 1,
          .metres = c.WeightUnits != 1,
          .cubicMetres = c.VolumeUnits == 1,
          .russian = c.SystemLanguage == "ru"};
}

void AppendSheetHeader(std::string& out, const SheetForm& f) {
  out += "\xEF\xBB\xBF";
  const bool ru = f.russian;
  std::string_view weight = f.kilograms ? (ru ? "кг" : "kg") : (ru ? "г" : "g");
  std::string_view length = f.metres ? (ru ? "м" : "m") : (ru ? "мм" : "mm");
  std::string_view volume = f.cubicMetres ? (ru ? "м³" : "m³") : (ru ? "л" : "l");
  const std::array<std::string, 12> names{
      ru ? "Номер" : "uid",
      ru ? "Штрихкод" : "barcode",
      ru ? "Время" : "time",
      fmt::format("{} ({})", ru ? "Вес" : "weight", weight),
      fmt::format("{} ({})", ru ? "Длина" : "length", length),
      fmt::format("{} ({})", ru ? "Высота" : "height", length),
      fmt::format("{} ({})", ru ? "Ширина" : "width", length),
      fmt::format("{} ({})", ru ? "Объём" : "volume", volume),
      ru ? "Фото" : "photo",
      ru ? "Передано в ERP" : "deliveredto1c",
      fmt::format("{} ({})", ru ? "Объёмный вес" : "volumetric weight", weight),
      fmt::format("{} ({})", ru ? "Оплачиваемый вес" : "billable weight", weight),
  };
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) out += kSeparator;
    record::AppendCsvField(out, names[i], kSeparator);
  }
  out += '\n';
}

void AppendSheetRow(std::string& out, const Measurement& m, const SheetForm& f) {
  const bool comma = f.russian;
  auto length = [&](std::int64_t mm) {
    const auto v = static_cast<double>(mm);
    return f.metres ? decimal(v / 1000.0, 3, comma) : decimal(v, 0, comma);
  };
  // Each side becomes a double before the product, so no integer can overflow. 400 x 300 x 200 mm
  // is 24,000,000 cubic millimetres, written as "24" litres or "0.024" cubic metres.
  const double mm3 = static_cast<double>(m.Long) * static_cast<double>(m.Height) * static_cast<double>(m.Width);
  out += std::to_string(m.ID);
  out += kSeparator;
  record::AppendCsvText(out, m.Barcode, kSeparator);
  out += kSeparator;
  record::AppendCsvText(out, m.MeasureTime, kSeparator);
  out += kSeparator;
  auto weight = [&](std::int64_t g) {
    const auto grams = static_cast<double>(g);
    // Three decimals of a kilogram keep every gram: 1250 g is "1.25", or "1,25" with the comma.
    return f.kilograms ? decimal(grams / 1000.0, 3, comma) : decimal(grams, 0, comma);
  };
  out += weight(m.Weight);
  out += kSeparator;
  out += length(m.Long);
  out += kSeparator;
  out += length(m.Height);
  out += kSeparator;
  out += length(m.Width);
  out += kSeparator;
  out += f.cubicMetres ? decimal(mm3 / 1e9, 4, comma) : decimal(mm3 / 1e6, 2, comma);
  out += kSeparator;
  record::AppendCsvText(out, m.Photo, kSeparator);
  out += kSeparator;
  record::AppendCsvText(out, m.IntegrationCompleted, kSeparator);
  out += kSeparator;
  out += weight(m.VolumetricWeight);
  out += kSeparator;
  out += weight(m.BillableWeight);
  out += '\n';
}

}  // namespace apiserver::measurement
