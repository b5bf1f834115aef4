#pragma once
// Validation of records by the rules in their field tables: "omitempty", "url",
// "ip4_addr" and "mac". A failure lists one line per failing field.

#include "base/errors/errors.h"
#include "base/record/record.h"

#include <optional>
#include <string>
#include <string_view>

namespace apiserver::record {

bool IsURL(std::string_view s);
bool IsIP4Addr(std::string_view s);
bool IsMAC(std::string_view s);

// "http_url": an absolute address whose scheme is http or https.
bool IsHttpURL(std::string_view s);

// One line of a validation failure, in the form the front end reads the
// field from: "Key: '<path>' Error:Field validation for '<name>' failed on
// the '<rule>' tag".
std::string FailureLine(std::string_view path, std::string_view name, std::string_view rule);

// The first rule of `rules` that `value` breaks, if any.
std::optional<std::string_view> FailingRule(std::string_view rules, std::string_view value);

template <Stored R>
errors::Status Validate(const R& r) {
  std::string lines;
  for (const auto& f : Traits<R>::fields) {
    if (f.rules.empty()) continue;
    const auto* text = std::get_if<std::string R::*>(&f.member);
    if (text == nullptr) continue;  // rules are only declared on texts
    auto rule = FailingRule(f.rules, r.**text);
    if (!rule) continue;
    std::string path(Traits<R>::name);
    if (!f.embeddedIn.empty()) (path += '.') += f.embeddedIn;
    (path += '.') += f.name;
    if (!lines.empty()) lines += '\n';
    lines += FailureLine(path, f.name, *rule);
  }
  if (lines.empty()) return {};
  return errors::Fail(std::move(lines), errors::Kind::Invalid);
}

}  // namespace apiserver::record
