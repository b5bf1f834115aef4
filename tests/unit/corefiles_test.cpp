/*
 * Checks the JSON exchanged with the core and the step that turns a reading into a stored
 * measurement. Commands are compared as exact text, and readings are decoded from good and bad
 * input. The last test works in a real temporary folder, because making a measurement also copies
 * the core's photo and must cope with one that is only half written.
 */
#include "domain/corefiles/messages.h"

#include "base/settings/settings.h"
#include "core-sim/png.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <vector>

using namespace apiserver;

namespace {

using corefiles::ResponseMeasure;

// A complete 8 by 6 image with each pixel set to palette entry 1. The photo test writes it whole
// first and later cuts it in half.
std::string wholePng() {
  const std::array<std::uint8_t, 3> palette[] = {{0, 0, 0}, {255, 255, 255}};
  const std::vector<std::uint8_t> pixels(8 * 6, 1);
  return coresim::EncodePng({.width = 8, .height = 6, .palette = palette, .pixels = pixels});
}

TEST(Protocol, RecordsAreWrittenWithEveryKeyInOrder) {
  EXPECT_EQ(record::ToJson(corefiles::Request{.COMMAND = "MEASURE"}), R"({"COMMAND":"MEASURE"})");
  EXPECT_EQ(record::ToJson(corefiles::Request{}), "{}");
  // A false STATUS is left out altogether, so a default record is just an empty object.
  EXPECT_EQ(record::ToJson(corefiles::ResponseStatus{}), "{}");
  EXPECT_EQ(record::ToJson(corefiles::ResponseStatus{.STATUS = true}), R"({"STATUS":true})");
}

// The core reads the calibration command by position as much as by key: every
// key, in this order, with these types, whatever the calibration's own JSON
// leaves out.
TEST(Protocol, TheCalibrationCommandCarriesEveryValueUnderTheCoresNames) {
  EXPECT_EQ(corefiles::CalibrationRequest(calibration::Calibration{}, false),
            R"({"COMMAND":"SET_CONFIGURATION","SHOW_GRID":false,"VISUAL_PRESET":0,"DIGITAL_GAIN":0,)"
            R"("MIN_DEPTH":0,"MAX_DEPTH":0,"MIN_AREA":0,"MAX_AREA":0,"FOW_WIDTH":0,"FOW_HEIGHT":0,)"
            R"("REGION_WIDTH":0,"REGION_HEIGHT":0,"REGION_OFFSET_X":0,"REGION_OFFSET_Y":0,"DRAW_SIZE":false})");
  // The values sent are nearly all different, so two swapped fields would show. ID has no key in
  // the command, PIC_UNITS goes out as DRAW_SIZE, and SHOW_GRID comes from the second argument.
  // 4294967295 is the largest 32-bit unsigned value and must not turn negative.
  const calibration::Calibration c{.ID = 7,
                                   .VISUAL_PRESET = 1,
                                   .DIGITAL_GAIN = 2,
                                   .MIN_DEPTH = 3,
                                   .MAX_DEPTH = 4,
                                   .MIN_AREA = 5,
                                   .MAX_AREA = 6,
                                   .FOW_WIDTH = 7,
                                   .FOW_HEIGHT = 8,
                                   .REGION_WIDTH = 9,
                                   .REGION_HEIGHT = 10,
                                   .REGION_OFFSET_X = 11,
                                   .REGION_OFFSET_Y = 4294967295,
                                   .PIC_UNITS = true};
  EXPECT_EQ(corefiles::CalibrationRequest(c, true),
            R"({"COMMAND":"SET_CONFIGURATION","SHOW_GRID":true,"VISUAL_PRESET":1,"DIGITAL_GAIN":2,)"
            R"("MIN_DEPTH":3,"MAX_DEPTH":4,"MIN_AREA":5,"MAX_AREA":6,"FOW_WIDTH":7,"FOW_HEIGHT":8,)"
            R"("REGION_WIDTH":9,"REGION_HEIGHT":10,"REGION_OFFSET_X":11,"REGION_OFFSET_Y":4294967295,)"
            R"("DRAW_SIZE":true})");
}

// Keys match in either case, unknown keys are skipped, and null leaves the number at 0. A wrong
// type, a cut-off text or anything but an object is refused.
TEST(Protocol, ReadingsAreReadLeniently) {
  struct Case {
    std::string text;
    bool ok;
    double x, w;
    bool hands;
  } cases[] = {
      {R"({"X":12.9,"Y":1,"Z":2,"W":-0.7})", true, 12.9, -0.7, false},
      {R"(  {"x":5,"measure_error_hands_detected":true,"extra":[1,2]}  )", true, 5, 0, true},
      {R"({"X":null,"W":3})", true, 0, 3, false},
      {R"({"X":"12"})", false, 0, 0, false},
      {R"({"MEASURE_ERROR_HANDS_DETECTED":1})", false, 0, 0, false},
      {"", false, 0, 0, false},
      {"null", false, 0, 0, false},
      {"[]", false, 0, 0, false},
      {R"({"X":1)", false, 0, 0, false},
      {"this is not JSON", false, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ResponseMeasure r;
    auto st = corefiles::Decode(c.text, r);
    EXPECT_EQ(st.has_value(), c.ok);
    // After a refusal the record's contents are not checked, so callers should not count on them.
    if (!c.ok) continue;
    EXPECT_EQ(r.X, c.x);
    EXPECT_EQ(r.W, c.w);
    EXPECT_EQ(r.MEASURE_ERROR_HANDS_DETECTED, c.hands);
  }
}

TEST(Protocol, ANumberBecomesAMeasureTruncatedTowardZero) {
  // The process id keeps test runs going on at the same time out of each other's folder.
  auto dir = std::filesystem::temp_directory_path() / ("jsonmodels-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "photos" / "temp");
  const std::string png = wholePng();
  std::ofstream(dir / "photo.png", std::ios::binary) << png;
  const settings::JsonfilerGroup core{.PhotoPath = (dir / "photo.png").string()};
  // Counts photos that could not be copied whole; it must still be 0 after the three good copies.
  metrics::Counter notWhole;
  const settings::WebserverGroup web{.StaticPhotoPath = (dir / "photos").string(), .TimeFormat = "2006"};

  // X becomes the width, Y the length, Z the height and W the weight. Fractions are cut, not
  // rounded: 12.9 gives 12 and -1.5 gives -1. Converting 1e30 directly to a 64-bit integer would
  // be undefined, so such values stop at the limits of the type.
  struct Case {
    double x, y, z, w;
    std::int64_t width, length, height, weight;
  } cases[] = {
      {12.9, 1.5, 2.99, 1250.4, 12, 1, 2, 1250},
      {-0.7, 0.99, -1.5, -12.9, 0, 0, -1, -12},
      {1e30, -1e30, 0, 7, INT64_MAX, INT64_MIN, 0, 7},
  };
  for (const auto& c : cases) {
    auto m = corefiles::ReturnModelsMeasure(ResponseMeasure{.X = c.x, .Y = c.y, .Z = c.z, .W = c.w}, core, web, {},
                                            notWhole);
    EXPECT_EQ(m.Width, c.width);
    EXPECT_EQ(m.Long, c.length);
    EXPECT_EQ(m.Height, c.height);
    EXPECT_EQ(m.Weight, c.weight);
    // The format "2006" stands for the year alone, hence four characters.
    EXPECT_EQ(m.MeasureTime.size(), 4u);
    EXPECT_THAT(m.Photo, ::testing::StartsWith((dir / "photos" / "temp").string() + "/"));
    std::ifstream in(m.Photo);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    // The copy must match the source byte for byte.
    EXPECT_EQ(content, png);
  }
  EXPECT_EQ(notWhole.Value(), 0u);

  // A photo the core has not finished: the numbers without a photo, counted.
  auto copies = [&] {
    auto entries = std::filesystem::directory_iterator(dir / "photos" / "temp");
    return std::distance(begin(entries), end(entries));
  };
  // Counted before the failing attempt, so an unfinished copy left behind would raise the number.
  const auto before = copies();
  // Cuts the source to its first half: the PNG signature is there, but the end is missing.
  std::ofstream(dir / "photo.png", std::ios::binary | std::ios::trunc) << png.substr(0, png.size() / 2);
  // Both attempts see the same half file, so the retry cannot help; the short pause only keeps the
  // test quick.
  auto m = corefiles::ReturnModelsMeasure(ResponseMeasure{.X = 1, .Y = 2, .Z = 3, .W = 4}, core, web,
                                          {.attempts = 2, .pause = std::chrono::milliseconds(1)}, notWhole);
  EXPECT_EQ(m.Weight, 4);
  EXPECT_EQ(m.Photo, "");
  // Two attempts were made but one measurement lost its photo, so the counter goes up by one.
  EXPECT_EQ(notWhole.Value(), 1u);
  EXPECT_EQ(copies(), before);
  std::filesystem::remove_all(dir);
}

}  // namespace
