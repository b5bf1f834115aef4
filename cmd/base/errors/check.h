#pragma once
// Logging an error under a fixed text, and the body of every error reply.

#include "base/errors/errors.h"

#include <expected>
#include <optional>
#include <string>

namespace apiserver::errors {

// When e is set, logs one line: s, ":", and the error's text.
void CheckError(const Error* e, DictionaryErr s);
inline void CheckError(const std::optional<Error>& e, DictionaryErr s) { CheckError(e ? &*e : nullptr, s); }
template <class T>
void CheckError(const std::expected<T, Error>& r, DictionaryErr s) {
  CheckError(r ? nullptr : &r.error(), s);
}

// {"error_field_name":[text]} as compact JSON with the station's escaping.
std::string ResponseError(const Error& e);
inline std::string ResponseError(DictionaryErr e) { return ResponseError(e.Err()); }

}  // namespace apiserver::errors
