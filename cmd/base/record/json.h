#pragma once
// JSON form of records, driven by their field tables. Writing is compact, in
// table order, with "<", ">", "&", U+2028 and U+2029 escaped; reading is
// lenient: keys match exactly or else without regard to case, unknown keys are
// ignored, null leaves a field as it is, a value of the wrong kind is an error
// naming the field.

#include "base/errors/errors.h"
#include "base/record/record.h"

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace apiserver::record {

enum class Kind { String, Bool, Int64, Uint64, Uint32, Double };

// One field of one record instance, with its type erased so that the codecs
// and the store are each compiled once.
struct Slot {
  std::string_view name;  // the JSON key for the codecs, the column for the store
  Json form = Json::Always;
  Kind kind = Kind::String;
  void* target = nullptr;
  std::uint32_t maxLength = kMaxTextLength;  // a longer text is refused when decoding
};

// Whether the value at target is 0, false or empty: the rule behind leaving
// fields out of JSON and out of partial updates.
bool IsEmptyValue(Kind kind, const void* target);

void AppendJsonString(std::string& out, std::string_view s);
void AppendJsonObject(std::string& out, std::span<const Slot> slots);
errors::Status DecodeJsonObject(std::string_view text, std::span<const Slot> slots, std::string_view recordName);

// An array-valued key of an object whose elements are records of their own:
// `clear` empties the list (a later duplicate key wins), `add` appends a fresh
// record and gives its slots.
struct ListSlot {
  std::string_view key;
  std::string_view recordName;
  std::function<void()> clear;
  std::function<std::vector<Slot>()> add;
};
errors::Status DecodeJsonObject(std::string_view text, std::span<const Slot> slots, std::string_view recordName,
                                const ListSlot& list);

namespace detail {
template <class V>
constexpr Kind KindOf() {
  if constexpr (std::is_same_v<V, std::string>) return Kind::String;
  if constexpr (std::is_same_v<V, bool>) return Kind::Bool;
  if constexpr (std::is_same_v<V, std::int64_t>) return Kind::Int64;
  if constexpr (std::is_same_v<V, std::uint64_t>) return Kind::Uint64;
  if constexpr (std::is_same_v<V, std::uint32_t>) return Kind::Uint32;
  if constexpr (std::is_same_v<V, double>) return Kind::Double;
}

// Field f of r under name: the one place where a member's type is erased.
template <Stored R>
Slot SlotOf(const R& r, const Field<R>& f, std::string_view name) {
  return std::visit(
      [&](auto m) {
        using V = std::remove_cvref_t<decltype(r.*m)>;
        return Slot{.name = name,
                    .form = f.form,
                    .kind = KindOf<V>(),
                    .target = const_cast<V*>(&(r.*m)),
                    .maxLength = f.maxLength};
      },
      f.member);
}

template <Stored R>
auto SlotsOf(const R& r) {
  constexpr auto& fields = Traits<R>::fields;
  std::array<Slot, fields.size()> slots{};
  for (std::size_t i = 0; i < fields.size(); ++i) slots[i] = SlotOf(r, fields[i], fields[i].json);
  return slots;
}
}  // namespace detail

template <Stored R>
void AppendJson(std::string& out, const R& r) {
  auto slots = detail::SlotsOf(r);
  AppendJsonObject(out, slots);
}

template <Stored R>
std::string ToJson(const R& r) {
  std::string out;
  AppendJson(out, r);
  return out;
}

template <Stored R>
std::string ToJsonArray(std::span<const R> records) {
  std::string out = "[";
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i != 0) out += ',';
    AppendJson(out, records[i]);
  }
  out += ']';
  return out;
}
template <Stored R>
std::string ToJsonArray(const std::vector<R>& records) {
  return ToJsonArray(std::span<const R>(records));
}

// Decodes text into r. The JSON null leaves r unchanged and succeeds; on failure
// r may hold the fields decoded before the error.
template <Stored R>
errors::Status FromJson(std::string_view text, R& r) {
  auto slots = detail::SlotsOf(r);
  return errors::As(errors::Kind::Invalid, DecodeJsonObject(text, slots, Traits<R>::name));
}

// As FromJson, and the array under listKey (matched like any key) into list,
// each element read as FromJson reads a record. Absent or null, the key leaves
// list as it is; a value that is not an array, or an element that is not an
// object, is an error naming the field.
template <Stored R, Stored E>
errors::Status FromJson(std::string_view text, R& r, std::string_view listKey, std::vector<E>& list) {
  auto slots = detail::SlotsOf(r);
  ListSlot l{.key = listKey,
             .recordName = Traits<E>::name,
             .clear = [&list] { list.clear(); },
             .add =
                 [&list] {
                   auto s = detail::SlotsOf(list.emplace_back());
                   return std::vector<Slot>(s.begin(), s.end());
                 }};
  return errors::As(errors::Kind::Invalid, DecodeJsonObject(text, slots, Traits<R>::name, l));
}

}  // namespace apiserver::record
