/*
 * Turns an error into a log line or into a JSON object holding its escaped text in a one-element
 * array.
 */
#include "base/errors/check.h"

#include "base/logging/log.h"
#include "base/record/json.h"

namespace apiserver::errors {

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

}  // namespace apiserver::errors
