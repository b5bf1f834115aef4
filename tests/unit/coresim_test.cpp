/*
 * Tests a simulator of the measuring core from the inside out: its PNG writer, the readings and
 * answers it gives, the scenarios that decide what lies on the platform, its command line, and its
 * files and scanner terminal. Commands and readings are compared as JSON text, and scenarios are
 * played beat by beat without waiting. The PNG reader below borrows the writer's checksum
 * functions, so those are checked separately against known values. Only the folder tests at the
 * end touch the disk, in a temporary folder of their own.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core-sim/exchange.h"
#include "core-sim/files.h"
#include "core-sim/options.h"
#include "core-sim/picture.h"
#include "core-sim/png.h"
#include "core-sim/scanner.h"
#include "core-sim/scenario.h"

namespace {

namespace fs = std::filesystem;
using namespace coresim;

// A view, not a copy: the string must outlive it. Passing a temporary works only while the call it
// is passed to is still running.
std::span<const std::uint8_t> bytesOf(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Puts four bytes together with the highest first, so 00 00 01 02 gives 258. The cast to an
// unsigned byte comes first because a char of 0x80 or more could otherwise turn negative and spoil
// the upper bits. The caller must make sure that four bytes are there.
std::uint32_t bigEndian(std::string_view s, std::size_t at) {
  return std::uint32_t{static_cast<std::uint8_t>(s[at])} << 24 |
         std::uint32_t{static_cast<std::uint8_t>(s[at + 1])} << 16 |
         std::uint32_t{static_cast<std::uint8_t>(s[at + 2])} << 8 | std::uint32_t{static_cast<std::uint8_t>(s[at + 3])};
}

// What the tests compare after decoding; chunk types are kept in file order.
struct DecodedPng {
  std::vector<std::string> chunkTypes;
  std::uint32_t width{}, height{};
  std::string header;  // IHDR's last five bytes
  // Counted in colours, not bytes.
  std::size_t paletteSize{};
  std::size_t blocks{};
  std::string raw;  // the inflated image data, filter bytes included
};

// Reads back what the writer produced, checking each rule a decoder relies on.
DecodedPng decodePng(const std::string& png) {
  // The checks in here are EXPECT because a fatal assertion cannot be used in a function that
  // returns a value. After a failure the decoding therefore goes on.
  DecodedPng out;
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  std::string idat;
  // Skips the 8-byte signature, then walks the chunks. Each has a 4-byte length, a 4-byte type,
  // the data and a 4-byte checksum.
  for (std::size_t at = 8; at < png.size();) {
    const std::uint32_t length = bigEndian(png, at);
    const std::string type = png.substr(at + 4, 4);
    const std::string data = png.substr(at + 8, length);
    // The checksum covers type and data but not the length field, hence the start at at + 4 and
    // the extra 4 bytes.
    EXPECT_EQ(bigEndian(png, at + 8 + length), Crc32(bytesOf(png.substr(at + 4, 4 + length)))) << type;
    out.chunkTypes.push_back(type);
    if (type == "IHDR") {
      out.width = bigEndian(data, 0);
      out.height = bigEndian(data, 4);
      out.header = data.substr(8);
    }
    if (type == "PLTE") out.paletteSize = data.size() / 3;
    // A PNG may split its image data over several chunks, which form one zlib stream when joined.
    if (type == "IDAT") idat += data;
    // The length counts the data alone; the other 12 bytes are the length field, the type and the
    // checksum.
    at += 12 + length;
  }
  // The two bytes of a zlib header, read as one number, must divide by 31: 0x78 0x01 is 30721,
  // which is 31 times 991.
  EXPECT_EQ((static_cast<std::uint8_t>(idat[0]) * 256 + static_cast<std::uint8_t>(idat[1])) % 31, 0);
  EXPECT_EQ(static_cast<std::uint8_t>(idat[0]) & 0x0f, 8) << "deflate";
  // Compressed data begins after the two header bytes.
  std::size_t at = 2;
  bool final = false;
  while (!final) {
    // The checked at() throws if no block was marked as the last, so a broken stream ends the test
    // instead of reading past its end.
    const auto head = static_cast<std::uint8_t>(idat.at(at));
    final = head & 1;
    // Only stored blocks are understood here. They start on a byte boundary and hold plain bytes,
    // so no real inflating is needed.
    EXPECT_EQ((head >> 1) & 3, 0) << "stored block";
    // Deflate stores these lengths low byte first, the opposite of the PNG fields read with
    // bigEndian.
    const unsigned len = static_cast<std::uint8_t>(idat[at + 1]) | static_cast<std::uint8_t>(idat[at + 2]) << 8;
    const unsigned nlen = static_cast<std::uint8_t>(idat[at + 3]) | static_cast<std::uint8_t>(idat[at + 4]) << 8;
    // The second length is the first with its bits flipped: 5 goes with 0xfffa.
    EXPECT_EQ(len ^ 0xffffu, nlen);
    out.raw += idat.substr(at + 5, len);
    // One header byte and two 2-byte lengths come before the data.
    at += 5 + len;
    ++out.blocks;
  }
  // After the last block comes the checksum of the uncompressed bytes, high byte first.
  EXPECT_EQ(bigEndian(idat, at), Adler32(bytesOf(out.raw)));
  EXPECT_EQ(at + 4, idat.size()) << "nothing after the checksum";
  return out;
}

// ---- PNG -------------------------------------------------------------------

TEST(CoreSimPng, ChecksumsMatchKnownValues) {
  const std::string ff(100000, '\xff');  // long enough for the sums to need reducing on the way
  struct Case {
    std::string_view input;
    std::uint32_t crc, adler;
  };
  const Case cases[] = {
      {"", 0x00000000, 0x00000001},
      {"123456789", 0xcbf43926, 0x091e01de},
      {"Wikipedia", 0xadaac02e, 0x11e60398},
      {ff, 0x68c6cec4, 0x149a302c},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 12));
    EXPECT_EQ(Crc32(bytesOf(c.input)), c.crc);
    EXPECT_EQ(Adler32(bytesOf(c.input)), c.adler);
  }
}

TEST(CoreSimPng, SmallImageReadsBackPixelForPixel) {
  const std::array<std::array<std::uint8_t, 3>, 3> palette{{{0, 0, 0}, {255, 0, 0}, {0, 0, 255}}};
  // Two rows of three pixels. With a filter byte in front of each row the raw data is 2 * (3 + 1)
  // = 8 bytes.
  const std::vector<std::uint8_t> pixels{0, 1, 2, 2, 1, 0};
  const DecodedPng png = decodePng(EncodePng({3, 2, palette, pixels}));
  EXPECT_EQ(png.chunkTypes, (std::vector<std::string>{"IHDR", "PLTE", "IDAT", "IEND"}));
  EXPECT_EQ(png.width, 3u);
  EXPECT_EQ(png.height, 2u);
  EXPECT_EQ(png.header, std::string("\x08\x03\x00\x00\x00", 5)) << "8-bit indexed, no interlace";
  EXPECT_EQ(png.paletteSize, 3u);
  EXPECT_EQ(png.raw, std::string("\0\0\1\2\0\2\1\0", 8)) << "each row led by filter type 0";
}

TEST(CoreSimPng, PlatformPhotosSpanSeveralStoredBlocks) {
  const Parcel parcel = MakeParcel(1, 1);
  for (Scene scene : {Scene::Empty, Scene::Parcel, Scene::Hands}) {
    for (bool flags : {false, true}) {
      // Gives each pair of scene and flags its own number, so a failure tells which one it was.
      SCOPED_TRACE(static_cast<int>(scene) * 2 + flags);
      const DecodedPng png = decodePng(PlatformPhoto(scene, parcel, {flags, flags}));
      EXPECT_EQ(png.width, static_cast<std::uint32_t>(kPhotoWidth));
      EXPECT_EQ(png.height, static_cast<std::uint32_t>(kPhotoHeight));
      // The extra byte in each row is its filter type.
      EXPECT_EQ(png.raw.size(), std::size_t{kPhotoHeight} * (kPhotoWidth + 1));
      // A stored block holds at most 65535 bytes, so larger images must be split over several.
      EXPECT_GT(png.blocks, 1u);
    }
  }
}

// ---- Records ---------------------------------------------------------------

Parcel fixtureParcel() {
  // These numbers appear literally in the expected readings below; changing one means changing the
  // JSON there too.
  Parcel p;
  p.number = 1;
  p.x = 378;
  p.y = 102.5;
  p.z = 342.5;
  p.w = 5275;
  return p;
}

TEST(CoreSimReading, EachSceneGivesTheReadingTheStationActsOn) {
  struct Case {
    Scene scene;
    // Whether the station may store the reading. That holds for the parcel alone; hands carry a
    // weight, 6125 against the parcel's 5275, but no sizes.
    bool measurement;
    std::string_view json;
  };
  const Case cases[] = {
      {Scene::Parcel, true,
       R"({"MEASURE_ERROR_EMPTY_W":false,"MEASURE_ERROR_EMPTY_X":false,"MEASURE_ERROR_EMPTY_Y":false,)"
       R"("MEASURE_ERROR_EMPTY_Z":false,"MEASURE_ERROR_HANDS_DETECTED":false,"SERVER_ERROR_NO_LIDAR":false,)"
       R"("SERVER_ERROR_NO_SCALES":false,"STATUS":true,"X":378.0,"Y":102.5,"Z":342.5,"W":5275.0})"},
      {Scene::Empty, false,
       R"({"MEASURE_ERROR_EMPTY_W":true,"MEASURE_ERROR_EMPTY_X":true,"MEASURE_ERROR_EMPTY_Y":true,)"
       R"("MEASURE_ERROR_EMPTY_Z":true,"MEASURE_ERROR_HANDS_DETECTED":false,"SERVER_ERROR_NO_LIDAR":false,)"
       R"("SERVER_ERROR_NO_SCALES":false,"STATUS":false,"X":0.0,"Y":0.0,"Z":0.0,"W":0.0})"},
      // Weight on the scales, so the station does not take the platform for empty.
      {Scene::Hands, false,
       R"({"MEASURE_ERROR_EMPTY_W":false,"MEASURE_ERROR_EMPTY_X":false,"MEASURE_ERROR_EMPTY_Y":false,)"
       R"("MEASURE_ERROR_EMPTY_Z":false,"MEASURE_ERROR_HANDS_DETECTED":true,"SERVER_ERROR_NO_LIDAR":false,)"
       R"("SERVER_ERROR_NO_SCALES":false,"STATUS":false,"X":0.0,"Y":0.0,"Z":0.0,"W":6125.0})"},
      {Scene::NoLidar, false,
       R"({"MEASURE_ERROR_EMPTY_W":true,"MEASURE_ERROR_EMPTY_X":true,"MEASURE_ERROR_EMPTY_Y":true,)"
       R"("MEASURE_ERROR_EMPTY_Z":true,"MEASURE_ERROR_HANDS_DETECTED":false,"SERVER_ERROR_NO_LIDAR":true,)"
       R"("SERVER_ERROR_NO_SCALES":false,"STATUS":false,"X":0.0,"Y":0.0,"Z":0.0,"W":0.0})"},
      {Scene::NoScales, false,
       R"({"MEASURE_ERROR_EMPTY_W":true,"MEASURE_ERROR_EMPTY_X":true,"MEASURE_ERROR_EMPTY_Y":true,)"
       R"("MEASURE_ERROR_EMPTY_Z":true,"MEASURE_ERROR_HANDS_DETECTED":false,"SERVER_ERROR_NO_LIDAR":false,)"
       R"("SERVER_ERROR_NO_SCALES":true,"STATUS":false,"X":0.0,"Y":0.0,"Z":0.0,"W":0.0})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.scene));
    const Reading reading = ReadingOf(c.scene, fixtureParcel());
    EXPECT_EQ(EncodeReading(reading), c.json);
    EXPECT_EQ(CarriesMeasurement(reading), c.measurement);
  }
}

TEST(CoreSimReading, NumbersKeepAFractionSoNoReaderTakesThemForIntegers) {
  Reading r;
  r.x = 1e6;
  r.w = 0.25;
  const std::string json = EncodeReading(r);
  EXPECT_NE(json.find(R"("X":1000000.0,)"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("W":0.2})"), std::string::npos) << json;
}

// The key is accepted in any case, with blank space around the object and unknown keys inside it.
// Empty or cut-off text, an array, a number as command and a missing key are refused.
TEST(CoreSimRequest, CommandIsReadLeniently) {
  struct Case {
    std::string_view text;
    std::optional<std::string> command;
  };
  const Case cases[] = {
      {R"({"COMMAND":"MEASURE"})", "MEASURE"},
      {" \n{\"command\":\"CALIBRATE\",\"extra\":[1,2]}\n", "CALIBRATE"},
      {R"({"Command":"APPLICATION_STOP"})", "APPLICATION_STOP"},
      {"", std::nullopt},
      {R"({"COMMAND":"MEASURE")", std::nullopt},
      {R"(["MEASURE"])", std::nullopt},
      {R"({"COMMAND":7})", std::nullopt},
      {R"({"STATUS":true})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto command = DecodeCommand(c.text);
    // Fatal, because the branches below read the command or the expected value and need both sides
    // to agree.
    ASSERT_EQ(command.has_value(), c.command.has_value()) << (command ? *command : command.error());
    if (command) {
      EXPECT_EQ(*command, *c.command);
    } else {
      // A refusal must say why.
      EXPECT_FALSE(command.error().empty());
    }
  }
}

// What the backend sends: every key, zeros and false included, the drawing
// flag under "DRAW_SIZE".
constexpr std::string_view kFullConfiguration =
    R"({"COMMAND":"SET_CONFIGURATION","SHOW_GRID":false,"VISUAL_PRESET":7,"DIGITAL_GAIN":0,"MIN_DEPTH":0,)"
    R"("MAX_DEPTH":0,"MIN_AREA":0,"MAX_AREA":0,"FOW_WIDTH":0,"FOW_HEIGHT":0,"REGION_WIDTH":0,"REGION_HEIGHT":0,)"
    R"("REGION_OFFSET_X":0,"REGION_OFFSET_Y":0,"DRAW_SIZE":true})";

// Edits the full configuration in one place, so each case differs from a good one by a single key.
// If the text to replace is missing, the check fails and replace throws, so a mistyped case cannot
// pass unnoticed.
std::string replaced(std::string_view from, std::string_view to) {
  std::string text(kFullConfiguration);
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

TEST(CoreSimRequest, ConfigurationMustCarryEveryKey) {
  struct Case {
    std::string text;
    // No value means the configuration must be refused, and the error must then name the key given
    // in errorNames.
    std::optional<Configuration> expected;
    std::string_view errorNames;
  };
  // Numbers must be whole and fit 32 unsigned bits: 4294967295 passes, while 4294967296, -1, 1.5
  // and a quoted "640" do not. A flag must be a real boolean, so 1 is refused. Key names match in
  // any case, as "show_grid" shows.
  const Case cases[] = {
      {std::string(kFullConfiguration), Configuration{.showGrid = false, .drawSize = true}, ""},
      {replaced(R"("SHOW_GRID":false)", R"("show_grid":true)"), Configuration{.showGrid = true, .drawSize = true}, ""},
      {replaced(R"("MIN_AREA":0,)", ""), std::nullopt, "MIN_AREA"},
      {replaced(R"("REGION_HEIGHT":0,)", ""), std::nullopt, "REGION_HEIGHT"},
      // The calibration record calls it PIC_UNITS; the core knows it only as DRAW_SIZE.
      {replaced(R"("DRAW_SIZE":true)", R"("PIC_UNITS":true)"), std::nullopt, "DRAW_SIZE"},
      {replaced(R"("SHOW_GRID":false,)", ""), std::nullopt, "SHOW_GRID"},
      {replaced(R"("MAX_DEPTH":0)", R"("MAX_DEPTH":4294967295)"), Configuration{.showGrid = false, .drawSize = true},
       ""},
      {replaced(R"("MAX_DEPTH":0)", R"("MAX_DEPTH":4294967296)"), std::nullopt, "MAX_DEPTH"},
      {replaced(R"("MIN_DEPTH":0)", R"("MIN_DEPTH":-1)"), std::nullopt, "MIN_DEPTH"},
      {replaced(R"("DIGITAL_GAIN":0)", R"("DIGITAL_GAIN":1.5)"), std::nullopt, "DIGITAL_GAIN"},
      {replaced(R"("FOW_WIDTH":0)", R"("FOW_WIDTH":"640")"), std::nullopt, "FOW_WIDTH"},
      {replaced(R"("DRAW_SIZE":true)", R"("DRAW_SIZE":1)"), std::nullopt, "DRAW_SIZE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto decoded = DecodeConfiguration(c.text);
    ASSERT_EQ(decoded.has_value(), c.expected.has_value()) << (decoded ? "" : decoded.error());
    if (decoded) {
      EXPECT_EQ(decoded->showGrid, c.expected->showGrid);
      EXPECT_EQ(decoded->drawSize, c.expected->drawSize);
    } else {
      EXPECT_NE(decoded.error().find(c.errorNames), std::string::npos) << decoded.error();
    }
  }
}

TEST(CoreSimAnswer, EachCommandGetsItsAnswer) {
  const Parcel parcel = fixtureParcel();
  // Both flags start as true, so the good configuration, which turns the grid off, is visible as a
  // change, and the bad one must leave both as they were.
  const Configuration before{.showGrid = true, .drawSize = true};
  struct Case {
    std::string_view name;
    std::string request;
    Scene scene;
    // No value means that nothing is written back, as for a stop, an unknown command or garbage. A
    // bad configuration still gets an answer, with a false STATUS.
    std::optional<std::string> response;
    // A photo goes with a measurement while the camera works, even on an empty platform. Only the
    // stop command sets stop.
    bool photo, stop;
    Configuration after;
  };
  const Case cases[] = {
      {"measure a parcel", R"({"COMMAND":"MEASURE"})", Scene::Parcel, EncodeReading(ReadingOf(Scene::Parcel, parcel)),
       true, false, before},
      {"measure the empty platform", R"({"COMMAND":"MEASURE"})", Scene::Empty,
       EncodeReading(ReadingOf(Scene::Empty, parcel)), true, false, before},
      {"measure without a camera", R"({"COMMAND":"MEASURE"})", Scene::NoLidar,
       EncodeReading(ReadingOf(Scene::NoLidar, parcel)), false, false, before},
      {"calibrate", R"({"COMMAND":"CALIBRATE"})", Scene::Empty, R"({"STATUS":true})", false, false, before},
      {"calibrate without a camera", R"({"COMMAND":"CALIBRATE"})", Scene::NoLidar, R"({"STATUS":false})", false, false,
       before},
      {"configure",
       std::string(kFullConfiguration),
       Scene::Parcel,
       R"({"STATUS":true})",
       false,
       false,
       {.showGrid = false, .drawSize = true}},
      {"configure badly", replaced(R"("MIN_AREA":0,)", ""), Scene::Parcel, R"({"STATUS":false})", false, false, before},
      {"stop", R"({"COMMAND":"APPLICATION_STOP"})", Scene::Parcel, std::nullopt, false, true, before},
      {"unknown command", R"({"COMMAND":"REBOOT"})", Scene::Parcel, std::nullopt, false, false, before},
      {"not a request", "garbage", Scene::Parcel, std::nullopt, false, false, before},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, since AnswerFor changes the configuration it is given.
    Configuration configuration = before;
    const Answer answer = AnswerFor(c.request, c.scene, parcel, configuration);
    EXPECT_EQ(answer.response, c.response);
    EXPECT_EQ(answer.photo, c.photo);
    EXPECT_EQ(answer.stop, c.stop);
    EXPECT_EQ(configuration.showGrid, c.after.showGrid);
    EXPECT_EQ(configuration.drawSize, c.after.drawSize);
    // There is a note for each case here, even where there is no response to write.
    EXPECT_FALSE(answer.note.empty());
  }
}

// ---- Scenarios -------------------------------------------------------------

std::vector<Beat> play(std::string_view scenario, bool once, std::size_t most) {
  // The fixed seed makes a played scenario repeat exactly.
  Player player{.scenario = FindScenario(scenario), .seed = 1, .once = once};
  std::vector<Beat> beats;
  // Without once a scenario starts over at its end, so this limit is what stops the loop.
  while (beats.size() < most) {
    auto beat = NextBeat(player);
    if (!beat) break;
    beats.push_back(std::move(*beat));
  }
  return beats;
}

TEST(CoreSimScenario, DemoParcelsAreScannedOnceAndTheStationReArmsBetweenThem) {
  // One pass is 21 beats, as the once test below shows, so 60 beats reach well into the third. The
  // 9 parcels expected at the end are three for each pass.
  const std::vector<Beat> beats = play("demo", false, 60);  // a little under three passes
  std::set<std::uint64_t> seen;
  std::map<std::uint64_t, int> scans;
  std::optional<std::uint64_t> onPlatform;  // the parcel since the last empty reading
  for (std::size_t i = 0; i < beats.size(); ++i) {
    SCOPED_TRACE(i);
    const Beat& b = beats[i];
    if (b.scan) {
      ++scans[b.parcel.number];
      EXPECT_EQ(*b.scan, b.parcel.barcode);
    }
    if (b.scene == Scene::Empty) {
      // An empty platform is what lets the next parcel differ from the last one; without an empty
      // beat between them the check below fails.
      onPlatform.reset();
      continue;
    }
    ASSERT_TRUE(b.scene == Scene::Parcel || b.scene == Scene::Hands);
    // The first beat of a parcel must already carry its scan, otherwise the station could measure
    // it without a code.
    if (!seen.contains(b.parcel.number)) {
      EXPECT_TRUE(b.scan) << "a parcel arrives with its code already scanned";
    }
    seen.insert(b.parcel.number);
    if (onPlatform) {
      // Hands over the platform belong to the parcel lying there, so they must not change its
      // number either.
      EXPECT_EQ(*onPlatform, b.parcel.number) << "a new parcel only after an empty platform";
    }
    onPlatform = b.parcel.number;
  }
  EXPECT_EQ(seen.size(), 9u) << "every pass brings new parcels";
  for (auto [number, count] : scans) EXPECT_EQ(count, 1) << number;
}

TEST(CoreSimScenario, OnceEndsAfterOnePassAndStaysEnded) {
  Player player{.scenario = FindScenario("demo"), .seed = 1, .once = true};
  int beats = 0;
  while (NextBeat(player)) ++beats;
  EXPECT_EQ(beats, 21);
  // Asking again after the end must not start a new pass.
  EXPECT_FALSE(NextBeat(player));
}

TEST(CoreSimScenario, SteadyScenariosKeepOneParcel) {
  struct Case {
    std::string_view name;
    Scene scene;
    // The total over the whole run: a code is scanned on the first beat or not at all, and not
    // again when the scenario repeats.
    int scans;
  };
  const Case cases[] = {
      {"parcel", Scene::Parcel, 1},   {"unscanned", Scene::Parcel, 0}, {"hands", Scene::Hands, 1},
      {"empty", Scene::Empty, 0},     {"nolidar", Scene::NoLidar, 0},  {"noscales", Scene::NoScales, 0},
      {"silence", Scene::Silence, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Beat> beats = play(c.name, false, 13);  // over three passes
    ASSERT_EQ(beats.size(), 13u);
    int scans = 0;
    for (const Beat& b : beats) {
      EXPECT_EQ(b.scene, c.scene);
      EXPECT_EQ(b.parcel.number, beats.front().parcel.number);
      // Adds 1 for a beat with a scan and 0 for one without.
      scans += b.scan.has_value();
    }
    EXPECT_EQ(scans, c.scans);
    if (c.scans) {
      EXPECT_TRUE(beats.front().scan);
    }
  }
}

TEST(CoreSimScenario, ParcelsArePlausibleAndFitThePlatform) {
  std::set<std::string> barcodes;
  for (std::uint64_t n = 1; n <= 500; ++n) {
    SCOPED_TRACE(n);
    const Parcel p = MakeParcel(n, 1);
    EXPECT_GE(p.x, 150);
    EXPECT_LT(p.x, 600);
    EXPECT_GE(p.y, 100);
    EXPECT_LT(p.y, 450);
    EXPECT_GE(p.z, 40);
    EXPECT_LT(p.z, 400);
    EXPECT_GT(p.w, 80);
    // The bound works out as 600 * 450 * 400 / 1e6 = 108, times 420 is 45360, plus 80 gives 45440.
    EXPECT_LT(p.w, 80 + 600 * 450 * 400 / 1e6 * 420);  // the largest box, the densest filling
    // The distance from the platform's centre plus half the parcel must stay within half the
    // platform, so the parcel hangs over neither edge.
    EXPECT_LE(std::abs(p.centreX) + p.x / 2, kPlatformWidthMm / 2);
    EXPECT_LE(std::abs(p.centreY) + p.y / 2, kPlatformLengthMm / 2);
    ASSERT_EQ(p.barcode.size(), 13u);
    // Computing the code again from its first 12 digits must give the same 13th digit.
    EXPECT_EQ(Ean13(p.barcode.substr(0, 12)), p.barcode);
    barcodes.insert(p.barcode);
  }
  // The set drops duplicates, so a size of 500 proves that no two parcels share a code.
  EXPECT_EQ(barcodes.size(), 500u);

  const Parcel again = MakeParcel(42, 1);
  EXPECT_EQ(again.x, MakeParcel(42, 1).x) << "runs repeat";
  EXPECT_NE(again.x, MakeParcel(42, 2).x) << "another seed, other parcels";
  EXPECT_NE(again.x, MakeParcel(43, 1).x);
}

TEST(CoreSimScenario, Ean13CheckDigit) {
  // Digits count once and three times in turn from the left, and the last digit fills the sum up
  // to a multiple of ten. For 200000000001 that is 2 + 3 * 1 = 5, so the check digit is 5. A sum
  // of 0 gives 0, not 10.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"400638133393", "4006381333931"},
      {"200000000001", "2000000000015"},
      {"000000000000", "0000000000000"},
      {"978030640615", "9780306406157"},
  };
  for (auto [payload, code] : cases) EXPECT_EQ(Ean13(payload), code);
}

// ---- Command line ----------------------------------------------------------

TEST(CoreSimOptions, CommandLines) {
  struct Case {
    std::vector<std::string_view> args;
    std::string_view error;  // a part of the message; empty when the line is good
  };
  // Without --dir a single path is not enough, while all four together are. Asking for help counts
  // as a good line. In the last case "/d/./request.json" is the request file spelled differently,
  // so the paths must be normalized before they are compared.
  const Case cases[] = {
      {{"--dir", "/d"}, ""},
      {{"--dir=/d", "--scenario=parcel", "--interval=250"}, ""},
      {{"--request", "/r", "--response", "/a", "--automesure", "/m", "--photo", "/p"}, ""},
      {{"--request", "/r"}, "--dir is needed"},
      {{}, "--dir is needed"},
      {{"--dir"}, "--dir: 1 required"},
      {{"--dir", ""}, "needs a path"},
      {{"--dir", "/d", "--scenario", "party"}, "no scenario \"party\""},
      {{"--dir", "/d", "--interval", "0"}, "--interval: takes milliseconds"},
      {{"--dir", "/d", "--interval", "25000"}, "--interval: takes milliseconds"},
      {{"--dir", "/d", "--interval", "1.5"}, "--interval: takes milliseconds"},
      {{"--dir", "/d", "--answer-delay", "-1"}, "--answer-delay: takes milliseconds"},
      {{"--dir", "/d", "--seed", "x"}, "--seed"},
      {{"--dir", "/d", "--seed", "-1"}, "--seed: takes a whole number"},
      {{"--dir", "/d", "--once=yes"}, "once was given a disallowed flag override"},
      {{"--dir", "/d", "--verbose"}, "not expected: --verbose"},
      {{"--help"}, ""},
      {{"--dir", "/d", "--scanner-link", "/d/./request.json"}, "--scanner-link names an exchange file"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (auto a : c.args) line += std::string(a) + " ";
    SCOPED_TRACE(line);
    auto options = ParseOptions(c.args);
    if (c.error.empty()) {
      // The text after << is built only when the check fails, so error() is not called on a good
      // result.
      EXPECT_TRUE(options.has_value()) << options.error();
    } else {
      ASSERT_FALSE(options.has_value());
      EXPECT_NE(options.error().find(c.error), std::string::npos) << options.error();
    }
  }
}

TEST(CoreSimOptions, DirNamesTheFilesAndExplicitPathsWin) {
  const std::vector<std::string_view> args{
      "--dir",  "/tmp/core", "--photo", "/srv/shot.png", "--scanner-link", "/tmp/scanner", "--answer-delay", "3500",
      "--once", "--seed",    "9"};
  auto options = ParseOptions(args);
  ASSERT_TRUE(options) << options.error();
  // Files not named explicitly get their standard names inside --dir; the photo below keeps its
  // own path.
  EXPECT_EQ(options->request, "/tmp/core/request.json");
  EXPECT_EQ(options->response, "/tmp/core/response.json");
  EXPECT_EQ(options->automeasure, "/tmp/core/automesure.json");
  EXPECT_EQ(options->photo, "/srv/shot.png");
  EXPECT_TRUE(options->scanner) << "a link needs the terminal";
  EXPECT_EQ(options->scannerLink, "/tmp/scanner");
  EXPECT_EQ(options->answerDelay, std::chrono::milliseconds(3500));
  EXPECT_TRUE(options->once);
  EXPECT_EQ(options->seed, 9u);
  // Neither this nor the interval was on the command line, so both are defaults.
  EXPECT_EQ(options->scenario, "demo");
  EXPECT_EQ(options->interval, std::chrono::milliseconds(1500));

  // Numbers are decimal, and the last of a repeated option wins.
  const std::vector<std::string_view> again{"--dir", "/a", "--dir", "/b", "--interval", "0100", "--seed", "010"};
  options = ParseOptions(again);
  ASSERT_TRUE(options) << options.error();
  EXPECT_EQ(options->request, "/b/request.json");
  // A leading zero does not mean octal: 0100 is 100, not 64, and 010 below is 10, not 8.
  EXPECT_EQ(options->interval, std::chrono::milliseconds(100));
  EXPECT_EQ(options->seed, 10u);
}

// ---- Files and the scanner terminal ----------------------------------------

class CoreSimFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "coresim-test-XXXXXX").string();
    // mkdtemp creates the folder and overwrites the X's in place, so it needs a writable string,
    // and dir_ takes the finished name only afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Lists everything in the folder, so a temporary file left over from a write or a take would
  // show up.
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_)) out.insert(entry.path().filename().string());
    return out;
  }

  fs::path dir_;
};

TEST_F(CoreSimFolder, RequestIsTakenWholeAndNothingIsLeftBehind) {
  const fs::path request = dir_ / "request.json";
  // A missing request is not an error: the call succeeds and holds no text. That keeps nothing to
  // do apart from a failed read.
  auto none = TakeFile(request);
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);

  ASSERT_TRUE(WriteFileAtomically(request, R"({"COMMAND":"MEASURE"})"));
  ASSERT_TRUE(WriteFileAtomically(request, R"({"COMMAND":"CALIBRATE"})")) << "a newer request replaces the file";
  // Exactly one name after two writes, so neither left a temporary file behind.
  EXPECT_EQ(names(), std::set<std::string>{"request.json"});

  auto taken = TakeFile(request);
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(*taken, std::optional<std::string>(R"({"COMMAND":"CALIBRATE"})"));
  // Taking a request removes it, so the same command cannot be carried out twice.
  EXPECT_TRUE(names().empty());
}

TEST_F(CoreSimFolder, OnlyPlainFilesAreTaken) {
  // A link to a terminal would block the read for good.
  const fs::path request = dir_ / "request.json";
  fs::create_symlink("/dev/tty", request);
  auto taken = TakeFile(request);
  ASSERT_FALSE(taken);
  EXPECT_NE(taken.error().find("not a plain file"), std::string::npos) << taken.error();
  EXPECT_TRUE(fs::is_symlink(request)) << "left where it was";
}

TEST_F(CoreSimFolder, WritingIntoAMissingFolderFails) {
  auto written = WriteFileAtomically(dir_ / "gone" / "response.json", "{}");
  ASSERT_FALSE(written);
  // The error has to name the path, or nobody could tell which file it was about.
  EXPECT_NE(written.error().find("gone"), std::string::npos) << written.error();
}

TEST_F(CoreSimFolder, ScannerSendsOnlyTheLatestCodeUntranslated) {
  const fs::path link = dir_ / "scanner";
  {
    // The inner block ends the port's life before the last check, which looks at what its
    // destructor leaves behind.
    auto port = ScannerPort::Open(link);
    ASSERT_TRUE(port) << port.error();
    EXPECT_EQ(fs::read_symlink(link), port->Path());

    ASSERT_TRUE(port->Send("2000000000015"));
    // Sending again must throw away the unread code; otherwise the read below would return both.
    ASSERT_TRUE(port->Send("2000000000022"));  // the first was never read
    // O_NOCTTY keeps this terminal from becoming the controlling one of the process, and
    // O_NONBLOCK lets the read return at once if no code is waiting.
    const int fd = open(link.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    char buf[64];
    const ssize_t n = read(fd, buf, sizeof buf);
    close(fd);
    ASSERT_GT(n, 0);
    // The code ends in a carriage return. A terminal with default settings would turn that into a
    // newline on input, so this also checks that translation is off.
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), "2000000000022\r");
  }
  // Looks at the link itself. Following it would report nothing for a dangling link too and so
  // hide one left behind.
  EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "the link goes with the port";
}

TEST_F(CoreSimFolder, ScannerLeavesAForeignFileAlone) {
  const fs::path link = dir_ / "scanner";
  // The temporary stream closes at the end of this statement, so the text is on disk before Open
  // sees the file.
  std::ofstream(link) << "mine";
  auto port = ScannerPort::Open(link);
  EXPECT_FALSE(port);
  std::ifstream in(link);
  std::string content;
  in >> content;
  EXPECT_EQ(content, "mine");
}

}  // namespace
