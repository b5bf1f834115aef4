/*
 * Pins the exact JSON text that record::ToJson and record::ToJsonArray write, and the values or
 * errors that record::FromJson gives back, with records of several domains as samples. The
 * encoding tests compare whole strings, so key order, omitted fields and the quoting of numbers
 * are all part of the check. The decoding tests start from an empty or prefilled record and look
 * at its fields or at the error text. Two tests draw their input from generators with fixed seeds,
 * so a failure repeats on the next run. The number test goes through corefiles::Decode and
 * compares written texts instead of values.
 */
#include "base/record/json.h"

#include "domain/calibration/calibration.h"
#include "domain/configuration/configuration.h"
#include "domain/corefiles/messages.h"
#include "domain/erp/soapauthdata.h"
#include "domain/measurement/measurement.h"
#include "domain/network/eth.h"
#include "domain/network/mode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <random>

using namespace apiserver;

namespace {

using measurement::Measurement;
using ::testing::HasSubstr;

TEST(Json, EncodesEachRecordInFieldOrderWithItsOmitRules) {
  // With only ID and Weight set, state and deliveredto1c still appear as empty texts, while empty
  // error, barcode and photo and the zero sizes are left out. Weight is written in quotes and id
  // is not.
  Measurement m{.ID = 12, .Weight = 1250};
  EXPECT_EQ(record::ToJson(m), R"({"state":"","id":12,"weight":"1250","deliveredto1c":""})");

  Measurement full{.State = "measure",
                   .Error = "e",
                   .ID = 3,
                   .Barcode = "B",
                   .MeasureTime = "t",
                   .Weight = -1,
                   .Long = 2,
                   .Height = 3,
                   .Width = 4,
                   .Photo = "p.png",
                   .IntegrationCompleted = "OK"};
  EXPECT_EQ(record::ToJson(full),
            R"({"state":"measure","error":"e","id":3,"barcode":"B","mesuretime":"t","weight":"-1","long":"2",)"
            R"("height":"3","width":"4","photo":"p.png","deliveredto1c":"OK"})");

  // A Calibration keeps its ID even at zero, and its other fields appear once they are non-zero or
  // true.
  EXPECT_EQ(record::ToJson(calibration::Calibration{}), R"({"ID":0})");
  EXPECT_EQ(
      record::ToJson(calibration::Calibration{.ID = 1, .DIGITAL_GAIN = 2, .REGION_OFFSET_X = 7, .PIC_UNITS = true}),
      R"({"ID":1,"digital_gain":2,"region_offset_x":7,"picunits":true})");

  // Configuration omits a zero ID as well, so an untouched record comes out as an empty object.
  EXPECT_EQ(record::ToJson(configuration::Configuration{}), "{}");
  EXPECT_EQ(record::ToJson(configuration::Configuration{
                .ID = 1, .SystemLanguage = "ru", .UseBarcodeScanner = true, .WeightUnits = 1, .CurrentTime = "now"}),
            R"({"ID":1,"SystemLanguage":"ru","usescanner":true,"WeightUnits":1,"currenttime":"now"})");

  // DHCP and SPOT are written even when false, but ethernet and wificlient only when true, which
  // is why the two expected texts differ in their keys.
  EXPECT_EQ(record::ToJson(network::Network{.DHCP = true}),
            R"({"ID":0,"DHCP":true,"SPOT":false,"WIFISSID":"","WIFIPASSWD":"","IPADRESS":"","IPMASK":"",)"
            R"("IPGATEWAY":"","DNSSERVER1":"","DNSSERVER2":""})");
  EXPECT_EQ(record::ToJson(network::Network{.ETHERNET = true, .WIFICLIENT = true}),
            R"({"ID":0,"DHCP":false,"ethernet":true,"wificlient":true,"SPOT":false,"WIFISSID":"","WIFIPASSWD":"",)"
            R"("IPADRESS":"","IPMASK":"","IPGATEWAY":"","DNSSERVER1":"","DNSSERVER2":""})");

  // The ID of 9 is set to show that it does not reach the output.
  EXPECT_EQ(record::ToJson(network::Eth{.ID = 9, .Ip = "1.2.3.4", .Mac = "m"}),
            R"({"Ip":"1.2.3.4","Mask":"","macaddr":"m","Gateway":"","Dns":"","IsDHCP":false,"InterfaceIsUp":false})");
  // A Wifi writes the keys of Eth first and in the same order, then its own.
  network::Wifi w;
  w.Ip = "10.0.0.2";
  w.WifiName = "home";
  w.WifiSecurityType = "WPA-ENT";
  EXPECT_EQ(record::ToJson(w),
            R"({"Ip":"10.0.0.2","Mask":"","macaddr":"","Gateway":"","Dns":"","IsDHCP":false,"InterfaceIsUp":false,)"
            R"("WifiName":"home","WifiPass":"","security":"WPA-ENT","username":"","domain":""})");

  // ID, HttpMethod and BasicAuth are filled in but stay out of the text. The decoding test below
  // checks the same three in the other direction.
  EXPECT_EQ(record::ToJson(erp::SOAPAuthData{
                .ID = 4, .Url = "u", .HttpMethod = "POST", .User = "n", .Pass = "p", .BasicAuth = "b", .Devurl = "d"}),
            R"({"Url":"u","User":"n","Pass":"p","Devurl":"d"})");
}

TEST(Json, EscapesTextsTheStationWay) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"line\nfeed\ttab\r\\", R"("line\nfeed\ttab\r\\")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"Привет €", "\"Привет €\""},
      {"bad \xff byte", R"("bad \ufffd byte")"},
      {"cut \xe2\x82", R"("cut \ufffd\ufffd")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::string out;
    // The function appends to its target and writes the surrounding quotes itself, so each case
    // needs a fresh string.
    record::AppendJsonString(out, c.in);
    EXPECT_EQ(out, c.want);
  }
}

TEST(Json, DecodesLeniently) {
  Measurement m;
  // Keys match whatever their case, sizes are read from quoted numbers, and an unknown key is
  // skipped together with its nested value.
  ASSERT_TRUE(
      record::FromJson(R"({"ID":5,"Barcode":"x","WEIGHT":"1250","long":"-3","unknown":[1,{"a":2}],"photo":null})", m));
  EXPECT_EQ(m.ID, 5u);
  EXPECT_EQ(m.Barcode, "x");
  EXPECT_EQ(m.Weight, 1250);
  EXPECT_EQ(m.Long, -3);

  // The record is prefilled because null, as the whole body or as one value, must leave what is
  // there; a decoder that reset fields would show up here.
  Measurement kept{.Barcode = "keep", .Photo = "p"};
  ASSERT_TRUE(record::FromJson("null", kept));
  ASSERT_TRUE(record::FromJson(R"({"photo":null})", kept));
  EXPECT_EQ(kept.Barcode, "keep");
  EXPECT_EQ(kept.Photo, "p");

  erp::SOAPAuthData s;
  // Keys of fields outside the JSON form are skipped like unknown ones, so the call succeeds and
  // those fields stay empty.
  ASSERT_TRUE(record::FromJson(R"({"URL":"x","id":7,"HttpMethod":"GET","basicauth":"b"})", s));
  EXPECT_EQ(s.Url, "x");
  EXPECT_EQ(s.ID, 0u);  // not part of the JSON form
  EXPECT_EQ(s.HttpMethod, "");
  EXPECT_EQ(s.BasicAuth, "");

  // An exact key is preferred over a case-folded one, and a later duplicate wins.
  network::Network n;
  ASSERT_TRUE(record::FromJson(R"({"dhcp":true,"wifissid":"a","WIFISSID":"b"})", n));
  EXPECT_TRUE(n.DHCP);
  EXPECT_EQ(n.WIFISSID, "b");

  calibration::Calibration c;
  // 4294967295 is 2^32-1, the largest value DIGITAL_GAIN takes; one more is refused in the next
  // test.
  ASSERT_TRUE(record::FromJson(R"({"id":1,"Digital_Gain":4294967295,"picunits":true})", c));
  EXPECT_EQ(c.ID, 1u);
  EXPECT_EQ(c.DIGITAL_GAIN, 4294967295u);
  EXPECT_TRUE(c.PIC_UNITS);
}

// A size must be a quoted whole number with nothing around it: "012", " 12" and "12.5" fail, and
// so does 9223372036854775808, which is 2^63 and one past the signed 64-bit range. An id is the
// reverse, bare and not negative. Errors name the record as Mesure followed by the JSON key, not
// the C++ member.
TEST(Json, RefusesValuesOfTheWrongKind) {
  struct Case {
    const char* name;
    const char* body;
    const char* error;
  } cases[] = {
      {"bare weight", R"({"weight":1250})", "Mesure.weight"},
      {"fraction in quotes", R"({"weight":"12.5"})", "Mesure.weight"},
      {"blank in quotes", R"({"weight":" 12"})", "Mesure.weight"},
      {"empty quotes", R"({"height":""})", "Mesure.height"},
      {"leading zero", R"({"width":"012"})", "Mesure.width"},
      {"quoted overflow", R"({"long":"9223372036854775808"})", "Mesure.long"},
      {"quoted id", R"({"id":"5"})", "Mesure.id"},
      {"negative id", R"({"id":-1})", "Mesure.id"},
      {"fractional id", R"({"id":1.5})", "Mesure.id"},
      {"number for text", R"({"barcode":5})", "Mesure.barcode"},
      {"object for text", R"({"photo":{}})", "Mesure.photo"},
      {"array body", R"([1,2])", "Mesure"},
      {"string body", R"("x")", "Mesure"},
      {"empty body", "", "unexpected end of JSON input"},
      {"blank body", " \n", "unexpected end of JSON input"},
      {"not json", "{weight:1}", "invalid JSON"},
      {"truncated", R"({"barcode":"x")", "invalid JSON"},
      {"trailing garbage", R"({} x)", "invalid JSON"},
      {"invalid utf-8", "{\"barcode\":\"\xff\xfe\"}", "invalid JSON"},
      {"deep nesting",
       "{\"a\":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]"
       "]]]]]]]]]]]]]]]]]]}",
       "invalid JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Measurement m;
    auto st = record::FromJson(c.body, m);
    // A fatal assertion leaves the whole test at the first wrong case, and the trace above tells
    // which one it was.
    ASSERT_FALSE(st);
    EXPECT_THAT(st.error().text, HasSubstr(c.error));
  }

  // 1e3 is refused although its value is whole, because an exponent is not accepted for an integer
  // field. 4294967296 is 2^32 and 18446744073709551616 is 2^64, each one past its field's range.
  // Only the refusal is checked here, not its text.
  struct CalCase {
    const char* body;
  } calCases[] = {{R"({"digital_gain":-1})"},  {R"({"digital_gain":4294967296})"},
                  {R"({"digital_gain":2.5})"}, {R"({"digital_gain":1e3})"},
                  {R"({"picunits":1})"},       {R"({"ID":18446744073709551616})"}};
  for (const auto& c : calCases) {
    SCOPED_TRACE(c.body);
    calibration::Calibration cal;
    EXPECT_FALSE(record::FromJson(c.body, cal));
  }
}

TEST(Json, EncodesArrays) {
  std::vector<Measurement> none;
  // An empty list must be written as an empty array, not as null.
  EXPECT_EQ(record::ToJsonArray(none), "[]");
  std::vector<Measurement> two{Measurement{.ID = 1}, Measurement{.ID = 2}};
  EXPECT_EQ(record::ToJsonArray(two),
            R"([{"state":"","id":1,"deliveredto1c":""},{"state":"","id":2,"deliveredto1c":""}])");
}

TEST(Json, RoundTripsEveryRecord) {
  Measurement m{.State = "s",
                .ID = 1,
                .Barcode = "b<&>",
                .MeasureTime = "2024",
                .Weight = 10,
                .Long = 20,
                .Height = 30,
                .Width = 40,
                .Photo = "p",
                .IntegrationCompleted = "ERR"};
  Measurement back;
  ASSERT_TRUE(record::FromJson(record::ToJson(m), back));
  EXPECT_EQ(record::ToJson(back), record::ToJson(m));

  network::Wifi w;
  w.Ip = "1.1.1.1";
  w.IsDHCP = true;
  w.WifiPass = "p";
  w.Domain = "d";
  network::Wifi wback;
  ASSERT_TRUE(record::FromJson(record::ToJson(w), wback));
  EXPECT_EQ(record::ToJson(wback), record::ToJson(w));
}

}  // namespace

namespace {

// Mangled bodies must come back as errors or records, never as a crash; the
// sanitizers watch every read.
TEST(Json, MangledBodiesNeverCrashTheDecoder) {
  // The starting body is valid and mixes an escape, quoted numbers, null and a nested unknown
  // value, so edits land in different parts of the decoder.
  const std::string seed =
      R"({"id":5,"barcode":"4600\u00e9","weight":"1250","long":"2","height":"3","width":"4","photo":null,"x":[1,{"y":2.5e3}]})";
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    std::string body = seed;
    int edits = 1 + static_cast<int>(rng() % 6);
    // Erasing can empty the body, and the remainder by its size on the next line would then divide
    // by zero.
    for (int e = 0; e < edits && !body.empty(); ++e) {
      std::size_t at = rng() % body.size();
      switch (rng() % 3) {
        case 0:
          body[at] = static_cast<char>(rng() % 256);
          break;
        case 1:
          // erase stops at the end of the string, so a count reaching past it does no harm.
          body.erase(at, 1 + rng() % 8);
          break;
        default:
          // The literal holds twelve characters, so index 12 picks its terminating NUL and inserts
          // that byte too.
          body.insert(at, 1, "{}[]\",:\\0-9e"[rng() % 13]);
          break;
      }
    }
    // Either outcome is fine, so the result is dropped. The same body then goes into a Wifi, whose
    // fields are of other kinds.
    Measurement m;
    (void)record::FromJson(body, m);
    network::Wifi w;
    (void)record::FromJson(body, w);
  }
}

}  // namespace

namespace {

// The limit counts the bytes of the text without its quotes: 256 pass for a barcode and 257 do
// not. It holds for a key in another case as well, and the error still names the field in its
// usual spelling.
TEST(Json, TextsLongerThanTheirFieldTakesAreRefused) {
  struct Case {
    const char* name;
    std::string body;
    std::string error;  // empty: accepted
  } cases[] = {
      {"barcode at its limit", R"({"barcode":")" + std::string(256, 'b') + R"("})", ""},
      {"barcode one past", R"({"barcode":")" + std::string(257, 'b') + R"("})",
       "json: text of 257 bytes is too long for field Mesure.barcode, which takes at most 256"},
      {"state", R"({"state":")" + std::string(65, 's') + R"("})", "field Mesure.state"},
      {"photo", R"({"photo":")" + std::string(513, 'p') + R"("})", "field Mesure.photo"},
      {"error", R"({"error":")" + std::string(257, 'e') + R"("})", "field Mesure.error"},
      {"a key in another case", R"({"BARCODE":")" + std::string(300, 'b') + R"("})", "field Mesure.barcode"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Measurement m;
    auto st = record::FromJson(c.body, m);
    if (c.error.empty()) {
      EXPECT_TRUE(st) << st.error().text;
      continue;
    }
    ASSERT_FALSE(st);
    EXPECT_THAT(st.error().text, HasSubstr(c.error));
    // A refused text must not be left in the record, not even cut to the limit.
    EXPECT_EQ(m.Barcode, "");
  }

  // Every other text of every record is held to the common limit.
  erp::SOAPAuthData s;
  auto st = record::FromJson(R"({"User":")" + std::string(record::kMaxTextLength + 1, 'u') + R"("})", s);
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().text, HasSubstr("field SOAPAuthData.User, which takes at most 1024"));
  EXPECT_TRUE(record::FromJson(R"({"User":")" + std::string(record::kMaxTextLength, 'u') + R"("})", s));
}

// A number the station wrote reads back to the same text, whatever its digits:
// the reader may land a seventeen-digit number one step off, which fuzzing
// found as a core answer whose Y changed each time it was read and written.
TEST(Json, NumbersReadBackToWhatTheStationWrote) {
  // A text refused on the first read counts as a pass, since the promise covers only what ToJson
  // wrote. Texts are compared because 0 and -0 are equal as doubles but not as text.
  auto stable = [](const std::string& y) {
    corefiles::ResponseMeasure first, again;
    if (!corefiles::Decode(R"({"X":100.5,"Y":)" + y + "}", first)) return testing::AssertionSuccess();
    std::string once = record::ToJson(first);
    if (!corefiles::Decode(once, again)) return testing::AssertionFailure() << once << " does not read back";
    if (record::ToJson(again) != once)
      return testing::AssertionFailure() << once << " reads back as " << record::ToJson(again);
    return testing::AssertionSuccess();
  };
  // These include the largest double, the smallest subnormal, the smallest normal one and negative
  // zero, where rounding and sign are easiest to lose.
  for (const char* y : {"8888888888888888888888888888888888888888888888888830100.500", "0.30000000000000004",
                        "1.7976931348623157e308", "4.9406564584124654e-324", "2.2250738585072014e-308", "-0.0"})
    EXPECT_TRUE(stable(y)) << y;

  std::mt19937_64 bits(7);
  for (int i = 0; i < 20000; ++i) {
    // Random bit patterns spread over the whole range of exponents. Those that come out infinite
    // or not a number are skipped, as JSON cannot express them.
    double d = std::bit_cast<double>(bits());
    if (!std::isfinite(d)) continue;
    // The shortest form of a double needs at most 24 characters. to_chars adds no terminator,
    // hence the strings built from two pointers.
    char text[32];
    auto end = std::to_chars(text, text + sizeof text, d).ptr;
    ASSERT_TRUE(stable(std::string(text, end))) << std::string(text, end);
  }

  // Numbers past every double, which the reader makes infinite or not a number.
  for (const char* w : {"1e400", "-1e999", "0E500"}) {
    corefiles::ResponseMeasure r;
    auto decoded = corefiles::Decode(std::string(R"({"X":100.5,"W":)") + w + "}", r);
    ASSERT_FALSE(decoded) << w;
    EXPECT_THAT(decoded.error().text, HasSubstr("into field ResponseMesure.W of type float64")) << w;
  }

  // Readings as the core writes them keep their text.
  corefiles::ResponseMeasure r;
  // A whole reading such as 300 must come back without a decimal point.
  ASSERT_TRUE(corefiles::Decode(R"({"X":100.5,"Y":300,"Z":0.25,"W":1500.75})", r));
  EXPECT_THAT(record::ToJson(r), HasSubstr(R"("X":100.5,"Y":300,"Z":0.25,"W":1500.75)"));
}

}  // namespace
