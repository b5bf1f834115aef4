/*
 * Works out the simulated core's answer to one request text. AnswerFor reads the command and then
 * encodes a reading for the current scene, reports on calibration, takes over a configuration or
 * asks for a stop. Decoding problems travel as std::expected error texts and end up in the
 * answer's note. Nothing is sent or received here, and the only state that changes is the caller's
 * configuration, which is replaced only after a request has passed every check.
 */
#include "exchange.h"

#include <boost/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

namespace coresim {
namespace {

namespace json = boost::json;

// A hand pressing on the parcel adds to what the scales read.
constexpr double kHandPressureG = 850;

// Keys a configuration request must carry as unsigned 32-bit numbers. Their values are only
// checked, not stored.
constexpr std::array<std::string_view, 12> kConfigurationNumbers{
    "VISUAL_PRESET", "DIGITAL_GAIN", "MIN_DEPTH",    "MAX_DEPTH",     "MIN_AREA",        "MAX_AREA",
    "FOW_WIDTH",     "FOW_HEIGHT",   "REGION_WIDTH", "REGION_HEIGHT", "REGION_OFFSET_X", "REGION_OFFSET_Y"};

// Leaves a trailing comma, like appendNumber, for EncodeReading to deal with at the end. The key
// is written without escaping, so it must hold no quotes or backslashes.
void appendFlag(std::string& out, std::string_view key, bool value) {
  out += '"';
  out += key;
  out += "\":";
  out += value ? "true" : "false";
  out += ',';
}

void appendNumber(std::string& out, std::string_view key, double value) {
  std::array<char, 32> buf{};
  // to_chars ignores the locale, so the separator is a point everywhere. One decimal is kept: 850
  // becomes 850.0 and 12.34 becomes 12.3.
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, 1);
  out += '"';
  out += key;
  out += "\":";
  out.append(buf.data(), ec == std::errc{} ? end : buf.data());
  out += ',';
}

bool sameKey(std::string_view a, std::string_view b) {
  // tolower is undefined for negative values other than EOF, hence the casts. Texts of different
  // length are never equal.
  return std::ranges::equal(a, b, [](char l, char r) {
    return std::tolower(static_cast<unsigned char>(l)) == std::tolower(static_cast<unsigned char>(r));
  });
}

// Keys match without regard to case, as the backend's own reader does.
const json::value* field(const json::object& object, std::string_view key) {
  // If several keys differ only in case, the first one wins. The pointer refers into the object
  // and is valid only as long as that object lives unchanged.
  for (const auto& entry : object)
    if (sameKey(entry.key(), key)) return &entry.value();
  return nullptr;
}

// The error_code overload reports malformed text as a value instead of throwing. Valid JSON that
// is not an object, such as an array, is refused as well.
std::expected<json::object, std::string> parseObject(std::string_view text) {
  boost::system::error_code ec;
  json::value value = json::parse(text, ec);
  if (ec) return std::unexpected("not JSON: " + ec.message());
  if (!value.is_object()) return std::unexpected(std::string("not a JSON object"));
  return std::move(value.as_object());
}

}  // namespace

// Fields not named in a return keep the defaults of Reading, and only the Parcel scene sets
// status. With hands in view a parcel of 1200 reads 1200 + 850 = 2050.
Reading ReadingOf(Scene scene, const Parcel& parcel) {
  switch (scene) {
    case Scene::Parcel:
      return {.status = true, .x = parcel.x, .y = parcel.y, .z = parcel.z, .w = parcel.w};
    case Scene::Hands:
      // Hands spoil the depth picture but weigh on the scales.
      return {.hands = true, .w = parcel.w + kHandPressureG};
    case Scene::NoLidar:
      return {.emptyW = true, .emptyX = true, .emptyY = true, .emptyZ = true, .noLidar = true};
    case Scene::NoScales:
      return {.emptyW = true, .emptyX = true, .emptyY = true, .emptyZ = true, .noScales = true};
    // Silence yields the same reading as Empty; nothing in this code holds the answer back.
    case Scene::Empty:
    case Scene::Silence:
      break;
  }
  return {.emptyW = true, .emptyX = true, .emptyY = true, .emptyZ = true};
}

// True only if no error flag is set and all four values are nonzero; a zero counts as not
// measured. The status flag is not consulted.
bool CarriesMeasurement(const Reading& r) {
  const bool flagged = r.emptyW || r.emptyX || r.emptyY || r.emptyZ || r.hands || r.noLidar || r.noScales;
  return !flagged && r.x != 0 && r.y != 0 && r.z != 0 && r.w != 0;
}

std::string EncodeReading(const Reading& r) {
  std::string out = "{";
  appendFlag(out, "MEASURE_ERROR_EMPTY_W", r.emptyW);
  appendFlag(out, "MEASURE_ERROR_EMPTY_X", r.emptyX);
  appendFlag(out, "MEASURE_ERROR_EMPTY_Y", r.emptyY);
  appendFlag(out, "MEASURE_ERROR_EMPTY_Z", r.emptyZ);
  appendFlag(out, "MEASURE_ERROR_HANDS_DETECTED", r.hands);
  appendFlag(out, "SERVER_ERROR_NO_LIDAR", r.noLidar);
  appendFlag(out, "SERVER_ERROR_NO_SCALES", r.noScales);
  appendFlag(out, "STATUS", r.status);
  appendNumber(out, "X", r.x);
  appendNumber(out, "Y", r.y);
  appendNumber(out, "Z", r.z);
  appendNumber(out, "W", r.w);
  // Turns the comma after the last number into the closing brace, so at least one append must come
  // before it.
  out.back() = '}';
  return out;
}

std::string EncodeStatus(bool status) { return status ? R"({"STATUS":true})" : R"({"STATUS":false})"; }

// Returns a copy of the text, because the parsed object ends with this function.
std::expected<std::string, std::string> DecodeCommand(std::string_view text) {
  auto object = parseObject(text);
  if (!object) return std::unexpected(object.error());
  const json::value* command = field(*object, "COMMAND");
  if (!command) return std::unexpected(std::string("no \"COMMAND\""));
  if (!command->is_string()) return std::unexpected(std::string("\"COMMAND\" is not text"));
  return std::string(command->as_string());
}

// Checks the numbers in list order and then the two flags. The first problem found becomes the
// error, and extra keys are ignored.
std::expected<Configuration, std::string> DecodeConfiguration(std::string_view text) {
  auto object = parseObject(text);
  if (!object) return std::unexpected(object.error());
  for (std::string_view key : kConfigurationNumbers) {
    const json::value* value = field(*object, key);
    if (!value) return std::unexpected("no \"" + std::string(key) + "\"");
    // Boost.JSON stores an integer as int64 if it fits and as uint64 otherwise, so a plain 5
    // arrives as int64 and both kinds are tested. 4294967296 is one too many, and 1.0 is refused
    // because it parses as a double.
    const bool unsigned32 = (value->is_uint64() && value->as_uint64() <= 0xffffffffu) ||
                            (value->is_int64() && value->as_int64() >= 0 && value->as_int64() <= 0xffffffff);
    if (!unsigned32) return std::unexpected("\"" + std::string(key) + "\" is not an unsigned 32-bit number");
  }
  Configuration configuration;
  // Pairs each key with the address of its field, so the loop writes straight into the
  // configuration being built.
  for (auto [key, target] : {std::pair{std::string_view("SHOW_GRID"), &configuration.showGrid},
                             std::pair{std::string_view("DRAW_SIZE"), &configuration.drawSize}}) {
    const json::value* value = field(*object, key);
    if (!value) return std::unexpected("no \"" + std::string(key) + "\"");
    if (!value->is_bool()) return std::unexpected("\"" + std::string(key) + "\" is not true or false");
    *target = value->as_bool();
  }
  return configuration;
}

// Command names must match exactly, although the key "COMMAND" may be in any case: "measure" is an
// unknown command. A request that cannot be decoded or is unknown gets a note but no response.
Answer AnswerFor(std::string_view request, Scene scene, const Parcel& parcel, Configuration& configuration) {
  auto command = DecodeCommand(request);
  if (!command) return {.note = "request ignored, " + command.error()};

  if (*command == "MEASURE") {
    // Without the depth sensor there is no camera picture either.
    return {.response = EncodeReading(ReadingOf(scene, parcel)), .photo = scene != Scene::NoLidar, .note = "measured"};
  }
  if (*command == "CALIBRATE") {
    // Only a missing depth sensor prevents calibration; it succeeds without scales.
    const bool calibrated = scene != Scene::NoLidar;
    return {.response = EncodeStatus(calibrated), .note = calibrated ? "calibrated" : "cannot calibrate without depth"};
  }
  if (*command == "SET_CONFIGURATION") {
    auto decoded = DecodeConfiguration(request);
    if (!decoded) return {.response = EncodeStatus(false), .note = "configuration refused, " + decoded.error()};
    // Assigned only after the whole request has been decoded, so a refused one leaves the previous
    // configuration in force.
    configuration = *decoded;
    return {.response = EncodeStatus(true), .note = "configuration applied"};
  }
  if (*command == "APPLICATION_STOP") return {.stop = true, .note = "asked to stop"};
  return {.note = "request ignored, unknown command \"" + *command + "\""};
}

}  // namespace coresim
