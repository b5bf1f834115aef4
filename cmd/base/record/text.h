#pragma once
// Text forms of record fields shared by the CSV writer and the log form.

#include "base/record/record.h"

#include <charconv>
#include <string>

namespace apiserver::record {

// Plain text of one value: numbers in decimal, flags as true or false.
template <class V>
void AppendPlain(std::string& out, const V& v) {
  if constexpr (std::is_same_v<V, std::string>) {
    out += v;
  } else if constexpr (std::is_same_v<V, bool>) {
    out += v ? "true" : "false";
  } else {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
  }
}

}  // namespace apiserver::record
