#pragma once
// What the audit trail keeps of a settings record: its JSON with every secret
// masked, and the keys whose values a change altered. Driven by the record's
// field table, so any record can be audited without code of its own.

#include "base/record/json.h"
#include "base/record/record.h"
#include "base/support/support.h"

#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace apiserver::audit {

// The JSON of r as replies show it, its passwords masked, also those written
// inside an address.
template <record::Stored R>
std::string Snapshot(R r) {
  for (const auto& f : record::Traits<R>::fields) {
    const auto* m = std::get_if<std::string R::*>(&f.member);
    if (m == nullptr) continue;
    if (f.secret) r.*(*m) = support::MaskedPassword(r.*(*m));
    if (f.address) r.*(*m) = support::MaskedAddress(r.*(*m));
  }
  return record::ToJson(r);
}

// The JSON keys, in table order, of the fields whose values differ between
// before and after; with nothing before, those that after sets at all. The
// row's key is no setting and is left out (a network save moves to a new row). A
// password the station does not keep (it stores the mask) cannot be compared:
// every save sets it anew, so it is always listed.
template <record::Stored R>
std::vector<std::string_view> ChangedKeys(const R* before, const R& after) {
  const R none{};
  const R& was = before != nullptr ? *before : none;
  std::vector<std::string_view> out;
  for (const auto& f : record::Traits<R>::fields) {
    if (f.form == record::Json::None || f.column == "id") continue;
    bool differs = std::visit(
        [&](auto m) {
          if constexpr (std::is_same_v<std::remove_cvref_t<decltype(after.*m)>, std::string>) {
            if (f.secret && after.*m == support::kMaskedPassword) return true;
          }
          return was.*m != after.*m;
        },
        f.member);
    if (differs) out.push_back(f.json);
  }
  return out;
}

// The keys as a JSON array.
inline std::string KeysJson(const std::vector<std::string_view>& keys) {
  std::string out = "[";
  for (std::string_view k : keys) {
    if (out.size() != 1) out += ',';
    record::AppendJsonString(out, k);
  }
  out += ']';
  return out;
}

}  // namespace apiserver::audit
