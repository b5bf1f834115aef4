#pragma once
// The one byte range a reply honours.

#include <cstdint>
#include <string_view>

namespace apiserver::http {

struct ByteRange {
  enum class Kind : std::uint8_t {
    Whole,          // no range, several ranges, or a header we do not understand
    Partial,        // bytes first..last, both inclusive
    Unsatisfiable,  // a single range that lies wholly past the end
  };
  Kind kind = Kind::Whole;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  bool operator==(const ByteRange&) const = default;
};

// Reads a Range header ("bytes=a-b", "bytes=a-", "bytes=-n") against a body of
// size bytes. A last position past the end is clipped to it.
ByteRange ParseRange(std::string_view header, std::uint64_t size);

}  // namespace apiserver::http
