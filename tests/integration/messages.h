#pragma once
// What one live message of the station says, read from its JSON as the front
// ends read it.

#include <boost/json.hpp>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace fixture {

struct Message {
  std::string state;  // "none" when no message came
  std::string error;
  std::int64_t id = 0;
  std::string barcode;
  std::string photo;
  std::string waiting;
  std::string delivered;  // "deliveredto1c"
  bool operator==(const Message&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Message& m) {
  os << m.state;
  for (const auto* part : {&m.error, &m.barcode, &m.photo, &m.waiting, &m.delivered})
    if (!part->empty()) os << " " << *part;
  return os << " id " << m.id;
}

// The message in got; state "none" when nothing came.
inline Message ParseMessage(const std::optional<std::string>& got) {
  if (!got) return {.state = "none"};
  auto o = boost::json::parse(*got).as_object();
  auto text = [&](const char* key) { return o.contains(key) ? std::string(o[key].as_string()) : std::string(); };
  return {.state = text("state"),
          .error = text("error"),
          .id = o.contains("id") ? o["id"].as_int64() : 0,
          .barcode = text("barcode"),
          .photo = text("photo"),
          .waiting = text("waiting"),
          .delivered = text("deliveredto1c")};
}

}  // namespace fixture
