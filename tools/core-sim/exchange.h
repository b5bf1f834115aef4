#pragma once
// The records that pass through the exchange files, as the backend writes and
// reads them.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "scenario.h"

namespace coresim {

// A measuring answer and an unprompted reading alike.
struct Reading {
  bool emptyW{};
  bool emptyX{};
  bool emptyY{};
  bool emptyZ{};
  bool hands{};
  bool noLidar{};
  bool noScales{};
  bool status{};
  double x{};
  double y{};
  double z{};
  double w{};
};

// What the camera draws on its photo; the backend sets both with SET_CONFIGURATION.
struct Configuration {
  bool showGrid{true};
  bool drawSize{true};
};

Reading ReadingOf(Scene scene, const Parcel& parcel);
// A reading the station may store as a measurement: no flag raised, every number there.
bool CarriesMeasurement(const Reading& reading);

// Compact, keys in the order the backend's records list them; numbers always
// with a fraction so that no reader takes them for integers.
std::string EncodeReading(const Reading& reading);
std::string EncodeStatus(bool status);

// The command word of any request.
std::expected<std::string, std::string> DecodeCommand(std::string_view text);
// A SET_CONFIGURATION request, which must carry every key, zeros included.
std::expected<Configuration, std::string> DecodeConfiguration(std::string_view text);

// How the core answers one request.
struct Answer {
  std::optional<std::string> response;  // nothing: no response file at all
  bool photo{};                         // write the platform's photo before the response
  bool stop{};                          // the core ends
  std::string note;                     // for the log
};

Answer AnswerFor(std::string_view request, Scene scene, const Parcel& parcel, Configuration& configuration);

}  // namespace coresim
