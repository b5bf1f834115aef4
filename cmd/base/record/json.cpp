/*
 * Turns a record's slots into JSON text and JSON text back into the memory the slots point at,
 * without knowing the record's type. Writing walks the slots in order and appends to the caller's
 * string. Reading parses the whole text first, then takes the document's keys one by one, looks up
 * the slot for each and converts the value by the slot's form and kind. Every slot's target must
 * point at a live object of the type its kind says, because the casts here rest on that alone.
 * Decoding stops at the first error and doesn't undo fields already stored.
 */
#include "base/record/json.h"

#include "base/support/text.h"

#include <fmt/format.h>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace apiserver::record {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  out += kHex[(code >> 12) & 0xf];
  out += kHex[(code >> 8) & 0xf];
  out += kHex[(code >> 4) & 0xf];
  out += kHex[code & 0xf];
}

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not one.
std::size_t utf8Length(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned c = b(i);
  // The bounds test comes first, so a sequence cut off by the end of s counts as invalid and is
  // never read past. The second-byte range checks below rely on cont(i + 1) having passed.
  auto cont = [&](std::size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
  // Lead bytes 0xC0 and 0xC1 are left out because they could only encode ASCII in two bytes, which
  // UTF-8 forbids.
  if (c >= 0xC2 && c <= 0xDF) return cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(i + 1) || !cont(i + 2)) return 0;
    // After 0xE0 a second byte below 0xA0 would be an overlong form of a code point under U+0800.
    if (c == 0xE0 && b(i + 1) < 0xA0) return 0;
    // After 0xED a second byte above 0x9F would encode a surrogate, U+D800 to U+DFFF.
    if (c == 0xED && b(i + 1) > 0x9F) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    // The same two limits for four bytes: below 0x90 after 0xF0 is overlong, and above 0x8F after
    // 0xF4 lies past U+10FFFF.
    if (c == 0xF0 && b(i + 1) < 0x90) return 0;
    if (c == 0xF4 && b(i + 1) > 0x8F) return 0;
    return 4;
  }
  return 0;
}

std::string_view kindName(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::string:
      return "string";
    case boost::json::kind::bool_:
      return "bool";
    case boost::json::kind::array:
      return "array";
    case boost::json::kind::object:
      return "object";
    case boost::json::kind::null:
      return "null";
    // The parser's three number kinds, int64, uint64 and double, share one word in messages.
    default:
      return "number";
  }
}

std::string_view typeName(Kind k) {
  switch (k) {
    case Kind::String:
      return "string";
    case Kind::Bool:
      return "bool";
    case Kind::Int64:
      return "int64";
    case Kind::Uint64:
      return "uint64";
    case Kind::Uint32:
      return "uint32";
    case Kind::Double:
      return "float64";
  }
  return "";
}

// An exact match wins even when it stands after a case-insensitive one; failing that, the first
// case-insensitive match is taken. With slots "id" and "ID", the key "ID" finds the second and
// "Id" the first. Slots of form None are passed over, so a key naming one is treated as unknown.
// Returns null when nothing matches.
const Slot* findSlot(std::span<const Slot> slots, std::string_view key) {
  const Slot* folded = nullptr;
  for (const Slot& s : slots) {
    if (s.form == Json::None) continue;
    if (s.name == key) return &s;
    if (folded == nullptr && support::EqualFold(s.name, key)) folded = &s;
  }
  return folded;
}

// A quoted decimal as written by AppendJsonObject: an optional minus and digits
// without leading zeros.
bool parseQuotedInt(std::string_view s, std::int64_t& out) {
  std::string_view digits = s;
  if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
  // Refuses "", "-" and "007" but lets a lone "0" through.
  if (digits.empty() || (digits.size() > 1 && digits.front() == '0')) return false;
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  // Parses s and not digits, so the minus counts. The digits are already checked, which leaves
  // overflow of 64 bits as the failure to catch here.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// v must already be known to be a number, since whatever is neither integer kind is read as a
// double.
std::string numberText(const boost::json::value& v) {
  if (v.is_int64()) return std::to_string(v.get_int64());
  if (v.is_uint64()) return std::to_string(v.get_uint64());
  return fmt::format("{}", v.get_double());
}

// Stores v in the slot's target, or returns an error naming recordName and the field. Each check
// comes before the store, so a refused value leaves the target as it was.
errors::Status decodeField(const Slot& s, const boost::json::value& v, std::string_view recordName) {
  auto field = [&] { return fmt::format("{}.{}", recordName, s.name); };
  auto wrongKind = [&] {
    return errors::Fail(
        fmt::format("json: cannot unmarshal {} into field {} of type {}", kindName(v), field(), typeName(s.kind)));
  };
  auto outOfRange = [&] {
    return errors::Fail(fmt::format("json: cannot unmarshal number {} into field {} of type {}", numberText(v), field(),
                                    typeName(s.kind)));
  };
  // Tested before the form, so a Raw field also keeps its old text on null instead of storing the
  // word null.
  if (v.is_null()) return {};

  if (s.form == Json::Raw) {
    if (s.kind != Kind::String) return wrongKind();
    // The value is written out afresh, so the limit applies to this compact text and not to the
    // client's spacing. A JSON string keeps its quotes in the stored text.
    std::string text = boost::json::serialize(v);
    if (text.size() > s.maxLength)
      return errors::Fail(fmt::format("json: value of {} bytes is too long for field {}, which takes at most {}",
                                      text.size(), field(), s.maxLength));
    *static_cast<std::string*>(s.target) = std::move(text);
    return {};
  }

  if (s.form == Json::Quoted) {
    if (!v.is_string())
      return errors::Fail(fmt::format("json: cannot unmarshal unquoted {} into field {}, which takes a quoted integer",
                                      kindName(v), field()));
    std::int64_t n = 0;
    std::string_view text(v.get_string());
    if (!parseQuotedInt(text, n))
      return errors::Fail(fmt::format("json: invalid quoted integer \"{}\" for field {}", text, field()));
    switch (s.kind) {
      case Kind::Int64:
        *static_cast<std::int64_t*>(s.target) = n;
        return {};
      case Kind::Uint64:
        if (n < 0) return errors::Fail(fmt::format("json: negative quoted integer for field {}", field()));
        *static_cast<std::uint64_t*>(s.target) = static_cast<std::uint64_t>(n);
        return {};
      case Kind::Uint32:
        // n is still 64 bits wide here, so 4294967296 is refused rather than cut to 0 by the cast
        // below.
        if (n < 0 || n > std::numeric_limits<std::uint32_t>::max())
          return errors::Fail(fmt::format("json: quoted integer out of range for field {}", field()));
        *static_cast<std::uint32_t*>(s.target) = static_cast<std::uint32_t>(n);
        return {};
      default:
        return wrongKind();
    }
  }

  // Forms Always and OmitEmpty read alike; they differ only in writing.
  switch (s.kind) {
    case Kind::String:
      if (!v.is_string()) return wrongKind();
      if (v.get_string().size() > s.maxLength)
        return errors::Fail(fmt::format("json: text of {} bytes is too long for field {}, which takes at most {}",
                                        v.get_string().size(), field(), s.maxLength));
      static_cast<std::string*>(s.target)->assign(v.get_string().data(), v.get_string().size());
      return {};
    case Kind::Bool:
      if (!v.is_bool()) return wrongKind();
      *static_cast<bool*>(s.target) = v.get_bool();
      return {};
    case Kind::Int64:
      if (v.is_int64()) {
        *static_cast<std::int64_t*>(s.target) = v.get_int64();
        return {};
      }
      // The parser uses uint64 only for integers above the int64 maximum, and double for anything
      // with a fraction or exponent. So 1.0 and 1e2 are refused for an integer field too.
      if (v.is_uint64() || v.is_double()) return outOfRange();
      return wrongKind();
    case Kind::Uint64:
    case Kind::Uint32: {
      if (!v.is_number()) return wrongKind();
      // Fractions and numbers too large for 64 bits arrive as doubles.
      if (v.is_double()) return outOfRange();
      // Must come before the cast below, which would turn -1 into 18446744073709551615.
      if (v.is_int64() && v.get_int64() < 0) return outOfRange();
      std::uint64_t n = v.is_int64() ? static_cast<std::uint64_t>(v.get_int64()) : v.get_uint64();
      if (s.kind == Kind::Uint64) {
        *static_cast<std::uint64_t*>(s.target) = n;
        return {};
      }
      if (n > std::numeric_limits<std::uint32_t>::max()) return outOfRange();
      *static_cast<std::uint32_t*>(s.target) = static_cast<std::uint32_t>(n);
      return {};
    }
    case Kind::Double: {
      // Integers are welcome here: 3 is stored as 3.0.
      if (!v.is_number()) return wrongKind();
      // A number past every double ("1e400", and "0E500" as the reader
      // computes it) comes out infinite or not a number, which no JSON
      // text can hold.
      double d = v.to_number<double>();
      if (!std::isfinite(d)) return outOfRange();
      *static_cast<double*>(s.target) = d;
      return {};
    }
  }
  return wrongKind();
}

// The largest double that fifteen significant digits write without rounding up past the largest double.
constexpr double kLargest = 1.79769313486231e308;

void appendNumber(std::string& out, const Slot& s) {
  // Room for the longest results: 20 characters for the smallest int64, 22 for a double such as
  // -1.79769313486231e+308. That is why r.ec goes unchecked. to_chars adds no terminator, so r.ptr
  // marks the end.
  char buf[24];
  std::to_chars_result r{};
  switch (s.kind) {
    case Kind::Int64:
      r = std::to_chars(buf, buf + sizeof buf, *static_cast<const std::int64_t*>(s.target));
      break;
    case Kind::Uint64:
      r = std::to_chars(buf, buf + sizeof buf, *static_cast<const std::uint64_t*>(s.target));
      break;
    case Kind::Uint32:
      r = std::to_chars(buf, buf + sizeof buf, *static_cast<const std::uint32_t*>(s.target));
      break;
    // A sum held as 0.30000000000000004 is written 0.3, and 2.0 is written 2, which the decoder
    // accepts for a double field.
    case Kind::Double:
      // Fifteen significant digits, as %.15g: the JSON reader may land a
      // sixteen- or seventeen-digit number one step off, so the shortest
      // exact form drifted a little each time the station read back what it
      // wrote; fifteen digits read back to themselves. The few doubles above
      // the largest fifteen-digit one would round up past every double, and
      // "-0" reads back as the integer 0 (adding +0 turns a negative zero into 0).
      r = std::to_chars(buf, buf + sizeof buf,
                        std::clamp(*static_cast<const double*>(s.target) + 0.0, -kLargest, kLargest),
                        std::chars_format::general, 15);
      break;
    default:
      return;
  }
  out.append(buf, r.ptr);
}

}  // namespace

bool IsEmptyValue(Kind kind, const void* target) {
  switch (kind) {
    case Kind::String:
      return static_cast<const std::string*>(target)->empty();
    case Kind::Bool:
      return !*static_cast<const bool*>(target);
    case Kind::Int64:
      return *static_cast<const std::int64_t*>(target) == 0;
    case Kind::Uint64:
      return *static_cast<const std::uint64_t*>(target) == 0;
    case Kind::Uint32:
      return *static_cast<const std::uint32_t*>(target) == 0;
    // Negative zero equals 0 and so counts as empty.
    case Kind::Double:
      return *static_cast<const double*>(target) == 0;
  }
  return true;
}

void AppendJsonString(std::string& out, std::string_view s) {
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    // Most text needs no escaping: copy each plain run in one go.
    std::size_t plain = i;
    while (plain < s.size()) {
      unsigned char p = s[plain];
      if (p < 0x20 || p >= 0x80 || p == '"' || p == '\\' || p == '<' || p == '>' || p == '&') break;
      ++plain;
    }
    if (plain != i) {
      out.append(s.substr(i, plain - i));
      i = plain;
      // Back to the loop condition, as the run may have reached the end of s and s[i] below needs
      // a character.
      continue;
    }
    unsigned char c = s[i];
    if (c >= 0x80) {
      std::size_t n = utf8Length(s, i);
      if (n == 0) {  // invalid UTF-8 becomes U+FFFD
        out += "\\ufffd";
        // Steps over one byte only, so the bytes after a broken lead byte are judged afresh. A
        // three-byte sequence missing its last byte gives two replacement characters.
        ++i;
        continue;
      }
      // U+2028 and U+2029 are the bytes E2 80 A8 and E2 80 A9. A length of 3 guarantees that both
      // following bytes exist.
      if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
          (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
        appendUnicodeEscape(out, static_cast<unsigned char>(s[i + 2]) == 0xA8 ? 0x2028 : 0x2029);
      } else {
        out.append(s.substr(i, n));
      }
      i += n;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '<':
      case '>':
      case '&':
        appendUnicodeEscape(out, c);
        break;
      default:
        if (c < 0x20)
          appendUnicodeEscape(out, c);
        else
          out += static_cast<char>(c);
    }
    ++i;
  }
  out += '"';
}

void AppendJsonObject(std::string& out, std::span<const Slot> slots) {
  out += '{';
  bool first = true;
  for (const Slot& s : slots) {
    if (s.form == Json::None) continue;
    // Quoted fields are left out when zero just as OmitEmpty ones are.
    if ((s.form == Json::OmitEmpty || s.form == Json::Quoted) && IsEmptyValue(s.kind, s.target)) continue;
    // Commas follow what was written, not the slot's position: a skipped first slot and a second
    // one B holding 5 give {"B":5}.
    if (!first) out += ',';
    first = false;
    AppendJsonString(out, s.name);
    out += ':';
    // The text goes out unchecked and unescaped, so the field must hold valid JSON or the whole
    // object is broken. Empty text becomes null because a key needs some value.
    if (s.form == Json::Raw && s.kind == Kind::String) {
      const auto& text = *static_cast<const std::string*>(s.target);
      out += text.empty() ? std::string_view("null") : std::string_view(text);
      continue;
    }
    switch (s.kind) {
      case Kind::String:
        AppendJsonString(out, *static_cast<const std::string*>(s.target));
        break;
      case Kind::Bool:
        out += *static_cast<const bool*>(s.target) ? "true" : "false";
        break;
      default:
        // Only numbers get these quotes; strings and flags took the cases above.
        if (s.form == Json::Quoted) out += '"';
        appendNumber(out, s);
        if (s.form == Json::Quoted) out += '"';
    }
  }
  out += '}';
}

namespace {

// Applies each key to its slot, or to the list when no slot matches, so a slot of the same name
// hides the list. list may be null.
errors::Status decodeObject(const boost::json::object& object, std::span<const Slot> slots, std::string_view recordName,
                            const ListSlot* list) {
  // Keys in document order, so a later duplicate wins as it would in any stream reader.
  for (const auto& kv : object) {
    std::string_view key(kv.key());
    const Slot* s = findSlot(slots, key);
    if (s == nullptr && list != nullptr && (key == list->key || support::EqualFold(key, list->key))) {
      const boost::json::value& v = kv.value();
      if (v.is_null()) continue;
      if (!v.is_array())
        return errors::Fail(fmt::format("json: cannot unmarshal {} into field {}.{} of type []{}", kindName(v),
                                        recordName, list->key, list->recordName));
      list->clear();
      for (const boost::json::value& element : v.get_array()) {
        // Adding comes before the null test, so a null element still leaves a fresh record in the
        // list. The slots point into that record and are used up before the next add, which may
        // move the records.
        std::vector<Slot> elementSlots = list->add();
        if (element.is_null()) continue;
        if (!element.is_object())
          return errors::Fail(fmt::format("json: cannot unmarshal {} into field {}.{} of type {}", kindName(element),
                                          recordName, list->key, list->recordName));
        // Passing no list keeps nesting to one level: an array under the same key inside an
        // element is ignored as unknown. Errors inside name the element's record.
        if (auto st = decodeObject(element.get_object(), elementSlots, list->recordName, nullptr); !st) return st;
      }
      continue;
    }
    // Unknown keys are dropped whatever their value.
    if (s == nullptr) continue;
    if (auto st = decodeField(*s, kv.value(), recordName); !st) return st;
  }
  return {};
}

errors::Status decodeText(std::string_view text, std::span<const Slot> slots, std::string_view recordName,
                          const ListSlot* list) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return errors::Fail("unexpected end of JSON input");
  // Small documents are parsed within this stack buffer; larger ones make the resource take heap
  // memory. Buffer and resource are declared before doc so that they outlive it. Decoded text is
  // copied into the targets, so nothing points here after the return.
  unsigned char buffer[4096];
  boost::json::monotonic_resource mr(buffer, sizeof buffer);
  boost::json::parse_options opts;  // strict JSON, UTF-8 checked, nesting bounded
  boost::system::error_code ec;
  boost::json::value doc = boost::json::parse(text, ec, &mr, opts);
  if (ec) return errors::Fail(fmt::format("invalid JSON: {}", ec.message()));
  if (doc.is_null()) return {};
  if (!doc.is_object())
    return errors::Fail(fmt::format("json: cannot unmarshal {} into value of type {}", kindName(doc), recordName));
  return decodeObject(doc.get_object(), slots, recordName, list);
}

}  // namespace

errors::Status DecodeJsonObject(std::string_view text, std::span<const Slot> slots, std::string_view recordName) {
  // Without a list, an array under a key that has no slot is ignored.
  return decodeText(text, slots, recordName, nullptr);
}

errors::Status DecodeJsonObject(std::string_view text, std::span<const Slot> slots, std::string_view recordName,
                                const ListSlot& list) {
  return decodeText(text, slots, recordName, &list);
}

}  // namespace apiserver::record
