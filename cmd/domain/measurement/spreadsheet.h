#pragma once
// The export a spreadsheet opens in columns whatever its locale: a UTF-8 byte
// order mark, fields separated by ";", numbers in the configured units with the
// decimal mark of the station's language, the units in the headers.

#include "domain/configuration/configuration.h"
#include "domain/measurement/measurement.h"

#include <string>

namespace apiserver::measurement {

struct SheetForm {
  bool kilograms = false;
  bool metres = true;
  bool cubicMetres = false;
  bool russian = false;  // Russian headers and a decimal comma
};

// The form the configuration asks for; its unit fields are named crosswise
// (MeasureUnits is the weight unit, WeightUnits the length unit).
SheetForm SheetFormOf(const configuration::Configuration& c);

// The byte order mark and the header line.
void AppendSheetHeader(std::string& out, const SheetForm& form);
void AppendSheetRow(std::string& out, const Measurement& m, const SheetForm& form);

}  // namespace apiserver::measurement
