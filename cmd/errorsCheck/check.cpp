/*
 * Logs an error behind a fixed heading, or wraps its text as the single JSON string of an
 * error_field_name array.
 */
#include "errorsCheck/check.h"

#include "logging/log.h"
#include "models/record/json.h"

namespace errorsCheck {

void CheckError(const Error* e, DictionaryErr s) {
  if (e == nullptr) return;
  logging::Error(s.text, ":", e->text);
}

std::string ResponseError(const Error& e) {
  std::string out = R"({"error_field_name":[)";
  record::AppendJsonString(out, e.text);
  out += "]}";
  return out;
}

}  // namespace errorsCheck
