#pragma once
// The log form of a record: "&{" the values in field order separated by blanks
// "}", an embedded record's values inside braces of their own, enumerated
// integers by their names.

#include "base/record/record.h"
#include "base/record/text.h"

#include <string>

namespace apiserver::record {

template <Stored R>
std::string LogForm(const R& r) {
  std::string out = "&{";
  std::string_view group;
  bool first = true;
  for (const auto& f : Traits<R>::fields) {
    if (f.embeddedIn != group) {
      if (!group.empty()) out += '}';
      if (!first) out += ' ';
      if (!f.embeddedIn.empty()) out += '{';
      group = f.embeddedIn;
    } else if (!first) {
      out += ' ';
    }
    first = false;
    std::visit(
        [&](auto m) {
          const auto& v = r.*m;
          using V = std::remove_cvref_t<decltype(v)>;
          if constexpr (std::is_same_v<V, std::int64_t>) {
            if (!f.names.empty()) {
              if (v >= 0 && static_cast<std::size_t>(v) < f.names.size()) {
                out += f.names[static_cast<std::size_t>(v)];
                return;
              }
            }
          }
          AppendPlain(out, v);
        },
        f.member);
  }
  if (!group.empty()) out += '}';
  out += '}';
  return out;
}

}  // namespace apiserver::record
