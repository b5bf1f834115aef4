// The calibration and device configuration handlers through the real binary,
// with a test core answering the calibration commands.

#include "fixture.h"
#include "testcore.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>

namespace {

using fixture::Http;
using fixture::Station;
using fixture::TestCore;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// Posts settings to a running station and checks each outcome where it shows: in the HTTP reply,
// in the rows of station.db, in the commands the test core received and in the programs the
// station ran. A test first sets the core's next answer with SetAnswer, then sends its request,
// then reads Requests or the database. The fixture gives every test a new station with the seeded
// records, so the expected rows start from known values. The clock test with another time layout
// builds its own station, because the configuration has to be changed before the start.
class SettingsApi : public ::testing::Test {
 protected:
  void SetUp() override {
    // The core is put in place before the station starts, at a path inside the station's own
    // folder.
    core_ = std::make_unique<TestCore>(st_.Path("core"));
    ASSERT_TRUE(st_.Start()) << st_.Log();
  }
  // Returns the whole table as one string, commas between columns and a semicolon after each row,
  // so a stray second row or any changed column fails a plain comparison.
  std::string calibrationRow() {
    SQLite::Database db(st_.Path("station.db").string());
    SQLite::Statement q(db, "SELECT * FROM calibrations ORDER BY id");
    std::string out;
    while (q.executeStep()) {
      for (int i = 0; i < q.getColumnCount(); ++i) out += (i ? "," : "") + q.getColumn(i).getString();
      out += ";";
    }
    return out;
  }
  // core_ takes its path from st_, so st_ is declared first and destroyed last.
  Station st_;
  std::unique_ptr<TestCore> core_;
};

// The seeded row in column order: id 1, preset 5, gain 2, depth 29 to 100000, area 15000 to
// 20000000, then the sizes and offsets, and pic_units last.
constexpr const char* kDefaults = "1,5,2,29,100000,15000,20000000,7000,5500,58000,47000,58000,47000,1;";

TEST_F(SettingsApi, APartialCalibrationMergesIntoRowOneWhileTheCoreGetsZeros) {
  core_->SetAnswer({.response = R"({"STATUS":true})"});
  // The ID of 5 has no effect: the reply and the row both say 1. The reply repeats only what was
  // given, and in the row only the preset moves, from 5 to 7.
  auto r = Http(st_.port(), "POST", "/api/calibration/", R"({"visual_preset":7,"ID":5})");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.body, R"({"ID":1,"visual_preset":7})");
  EXPECT_EQ(calibrationRow(), "1,7,2,29,100000,15000,20000000,7000,5500,58000,47000,58000,47000,1;");
  ASSERT_EQ(core_->Requests().size(), 1u);
  // The command is built from the request, not from the merged row: DIGITAL_GAIN goes out as 0
  // although 2 is stored.
  EXPECT_EQ(core_->Requests()[0],
            R"({"COMMAND":"SET_CONFIGURATION","SHOW_GRID":false,"VISUAL_PRESET":7,"DIGITAL_GAIN":0,"MIN_DEPTH":0,)"
            R"("MAX_DEPTH":0,"MIN_AREA":0,"MAX_AREA":0,"FOW_WIDTH":0,"FOW_HEIGHT":0,"REGION_WIDTH":0,)"
            R"("REGION_HEIGHT":0,"REGION_OFFSET_X":0,"REGION_OFFSET_Y":0,"DRAW_SIZE":false})");

  auto get = Http(st_.port(), "GET", "/api/calibration/");
  EXPECT_EQ(get.status, 200u);
  EXPECT_EQ(get.body,
            R"({"ID":1,"visual_preset":7,"digital_gain":2,"depth_min":29,"depth_max":100000,"area_min":15000,)"
            R"("area_max":20000000,"fow_width":7000,"fow_height":5500,"region_width":58000,"region_height":47000,)"
            R"("region_offset_x":58000,"region_offset_y":47000,"picunits":true})");
}

TEST_F(SettingsApi, PicunitsTravelsAsDrawSizeAndTheGridComesFromTheConfiguration) {
  // A calibration request has no grid field, so the grid has to be saved in the configuration
  // first for SHOW_GRID to become true.
  ASSERT_EQ(Http(st_.port(), "POST", "/api/configuration/", R"({"ShowGrid":true,"usescanner":true})").status, 200u);
  // A readable answer counts as confirmation even when STATUS is false, so the save still returns
  // 200. Only silence or an unreadable answer undoes it, as the next test shows.
  core_->SetAnswer({.response = R"({"STATUS":false})"});
  ASSERT_EQ(Http(st_.port(), "POST", "/api/calibration/", R"({"picunits":true})").status, 200u);
  std::string sent = core_->Requests().back();
  EXPECT_THAT(sent, HasSubstr(R"("SHOW_GRID":true,)"));
  EXPECT_THAT(sent, HasSubstr(R"("DRAW_SIZE":true})"));
}

TEST_F(SettingsApi, ACalibrationTheCoreDoesNotTakeIsPutBackAndReportedAsAFailure) {
  // An empty optional makes the core stay silent; "garbage" is an answer that is not JSON. The row
  // is back at its defaults after each pass, so both start from the same state.
  for (std::optional<std::string> answer : {std::optional<std::string>{}, std::optional<std::string>{"garbage"}}) {
    SCOPED_TRACE(answer.value_or("silent"));
    core_->SetAnswer({.response = answer});
    auto r = Http(st_.port(), "POST", "/api/calibration/", R"({"visual_preset":9,"digital_gain":4})");
    EXPECT_EQ(r.status, 500u);
    EXPECT_EQ(r.body,
              R"({"error_field_name":["The core did not confirm the calibration: the earlier values were put back"]})");
    EXPECT_EQ(calibrationRow(), kDefaults);
  }
  // Looked for once, after both passes, so a line from either is enough.
  EXPECT_THAT(st_.Log(), HasSubstr("Unable to marshal item :"));
}

TEST_F(SettingsApi, AMinimumAboveItsMaximumIsRefusedBeforeTheCoreHearsOfIt) {
  // Stored: depth 29..100000, area 15000..20000000.
  struct Case {
    std::string body, reply;
  } cases[] = {
      {R"({"depth_min":5000,"depth_max":10})", "depth_min is greater than depth_max"},
      {R"({"depth_min":100001})", "depth_min is greater than depth_max"},
      {R"({"depth_max":28})", "depth_min is greater than depth_max"},
      {R"({"area_min":20000001})", "area_min is greater than area_max"},
      {R"({"area_min":9,"area_max":8})", "area_min is greater than area_max"},
  };
  // A limit given alone is measured against the stored other end: 100001 exceeds the stored
  // maximum of 100000, and 28 lies below the stored minimum of 29. When both are given they are
  // compared with each other.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = Http(st_.port(), "POST", "/api/calibration/", c.body);
    EXPECT_EQ(r.status, 500u);
    EXPECT_EQ(r.body, R"({"error_field_name":[")" + c.reply + R"("]})");
  }
  EXPECT_EQ(calibrationRow(), kDefaults);
  // The comparison comes before the command is sent, so a refused range leaves no request behind.
  EXPECT_TRUE(core_->Requests().empty());

  // Equal ends, and a range moved whole, are fine.
  core_->SetAnswer({.response = R"({"STATUS":true})"});
  // This equals the stored maximum and passes, leaving the range at 100000 to 100000. The next
  // minimum, 200000, would fail against that stored maximum; it passes because the new maximum of
  // 300000 is merged in before the check.
  EXPECT_EQ(Http(st_.port(), "POST", "/api/calibration/", R"({"depth_min":100000})").status, 200u);
  EXPECT_EQ(Http(st_.port(), "POST", "/api/calibration/", R"({"depth_min":200000,"depth_max":300000})").status, 200u);
}

TEST_F(SettingsApi, BadCalibrationsAreRefusedWithNothingStored) {
  // In turn: a negative number, a fraction, 4294967296 which is one more than 32 unsigned bits
  // hold, a string for a boolean, text that is not JSON, and an array where an object is expected.
  for (std::string body : {R"({"visual_preset":-1})", R"({"visual_preset":1.5})", R"({"visual_preset":4294967296})",
                           R"({"picunits":"yes"})", "not json", "[1]"}) {
    SCOPED_TRACE(body);
    auto r = Http(st_.port(), "POST", "/api/calibration/", body);
    EXPECT_EQ(r.status, 500u);
    EXPECT_THAT(r.body, StartsWith(R"({"error_field_name":[)"));
  }
  EXPECT_EQ(calibrationRow(), kDefaults);
  EXPECT_TRUE(core_->Requests().empty());
}

TEST_F(SettingsApi, TheCalibrationTriggerSaysTrueOnlyWhenTheCoreDoes) {
  // The trigger replies 200 whatever happens. A false STATUS, an unreadable answer and silence all
  // become an empty object, so a caller cannot tell them apart.
  struct Case {
    std::optional<std::string> answer;
    std::string reply;
  } cases[] = {{R"({"STATUS":true})", R"({"STATUS":true})"},
               {R"({"STATUS":false})", "{}"},
               {"garbage", "{}"},
               {std::nullopt, "{}"}};
  for (const auto& c : cases) {
    core_->SetAnswer({.response = c.answer});
    auto r = Http(st_.port(), "GET", "/api/calibrationtrigger");
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, c.reply);
    // Checked in every case: the command reaches the core even when no answer comes back.
    EXPECT_EQ(core_->Requests().back(), R"({"COMMAND":"CALIBRATE"})");
  }
}

TEST_F(SettingsApi, AnEmptyCalibrationTableIsAPlainError) {
  {
    // SQLiteCpp opens read-only unless told otherwise. The block closes this connection before the
    // station is asked again.
    SQLite::Database db(st_.Path("station.db").string(), SQLite::OPEN_READWRITE);
    db.exec("DELETE FROM calibrations");
  }
  auto get = Http(st_.port(), "GET", "/api/calibration/");
  EXPECT_EQ(get.status, 500u);
  // GET returns the bare text, while POST wraps the same message in the error_field_name list.
  EXPECT_EQ(get.body, "record not found");
  auto post = Http(st_.port(), "POST", "/api/calibration/", R"({"visual_preset":1})");
  EXPECT_EQ(post.status, 500u);
  EXPECT_EQ(post.body, R"({"error_field_name":["record not found"]})");
}

TEST_F(SettingsApi, SavingAConfigurationReplacesItWhole) {
  auto r = Http(st_.port(), "POST", "/api/configuration/", R"({"usescanner": true})");
  ASSERT_EQ(r.status, 200u);
  EXPECT_EQ(r.body, R"({"usescanner":true})");

  auto get = Http(st_.port(), "GET", "/api/configuration/");
  ASSERT_EQ(get.status, 200u);
  auto conf = boost::json::parse(get.body).as_object();
  EXPECT_EQ(conf.at("ID"), 1);
  EXPECT_EQ(conf.at("usescanner"), true);
  // The seeded language was "en". Since the request left it out, the save cleared it, and a GET
  // leaves out cleared fields.
  EXPECT_FALSE(conf.contains("SystemLanguage"));
  EXPECT_FALSE(conf.contains("ShowGrid"));
  // Nineteen characters is the length of "2006-01-02 15:04:05". Only the length is compared
  // because the clock keeps moving.
  EXPECT_EQ(conf.at("currenttime").as_string().size(), 19u);  // the server's clock now

  auto full = Http(st_.port(), "POST", "/api/configuration/",
                   R"({"SystemLanguage":"ru","MesureUnits":2,"currenttime":"2024-03-05 10:20:30"})");
  EXPECT_EQ(full.status, 200u);
  // The logged record follows the column order. The scanner flag reads false again although the
  // first save set it, because this request did not repeat it.
  EXPECT_THAT(st_.Log(), HasSubstr("new config: &{1 false false ru false 2 metre litres 2024-03-05 10:20:30}"));
}

// The clock is set only from a time the request gives, read strictly in the
// station's layout (here "2006-01-02 15:04:05"); anything else never runs date.
TEST_F(SettingsApi, TheClockIsSetOnlyFromAWholeTimeInTheRequest) {
  // Gives the row known contents first. This save runs date too, which is why each case below
  // counts only the calls made after it began.
  ASSERT_EQ(Http(st_.port(), "POST", "/api/configuration/",
                 R"({"SystemLanguage":"ru","usescanner":true,"currenttime":"2024-03-05 10:20:30"})")
                .status,
            200u);
  // clang-format off
  struct Case { std::string path, body; unsigned status; std::string dateCall; } cases[] = {
    {"/api/configuration/",   R"({"usescanner":true,"currenttime":"2025-12-31 23:59:59"})", 200, R"(date --set 2025-12-31\ 23:59:59)"},
    {"/api/configuration/",   R"({"usescanner":true})",                                    200, ""},
    {"/api/configuration/",   R"({"usescanner":true,"currenttime":""})",                   200, ""},
    {"/api/setscanneractive/", "{}",                                                       200, ""},
    {"/api/setscanneractive/", R"({"usescanner":true,"currenttime":"2025-01-01 00:00:00"})", 200, ""},
    {"/api/configuration/",   R"({"currenttime":"2024.03.05 10:20:30"})",                 500, ""},
    {"/api/configuration/",   R"({"currenttime":"2024-02-30 10:20:30"})",                 500, ""},
    {"/api/configuration/",   R"({"currenttime":"2024-03-05 24:00:00"})",                 500, ""},
    {"/api/configuration/",   R"({"currenttime":"2024-03-05 10:61:00"})",                 500, ""},
    {"/api/configuration/",   R"({"currenttime":"2024-03-05"})",                          500, ""},
    {"/api/configuration/",   R"({"currenttime":"2024-03-05 10:20:30 +1 day"})",          500, ""},
    {"/api/configuration/",   R"({"currenttime":"next friday"})",                         500, ""},
  };
  // clang-format on
  auto storedRow = [&] {
    // A new connection for every reading, so it sees what the station last committed.
    SQLite::Database db(st_.Path("station.db").string());
    SQLite::Statement q(db, "SELECT * FROM configurations");
    std::string out;
    while (q.executeStep())
      for (int i = 0; i < q.getColumnCount(); ++i) out += q.getColumn(i).getString() + ",";
    return out;
  };
  // February 30, hour 24 and minute 61 have the right shape but name no real time; the other
  // refused ones lack a part, carry extra text or use another layout. The setscanneractive route
  // runs no date even when the body holds a valid time.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body);
    std::size_t before = st_.Calls().size();
    std::string rowBefore = storedRow();
    auto r = Http(st_.port(), "POST", c.path, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    auto calls = st_.Calls();
    std::vector<std::string> dates;
    // Calls keeps growing through the test, so entries before this index belong to earlier cases.
    for (std::size_t i = before; i < calls.size(); ++i)
      if (calls[i].starts_with("date")) dates.push_back(calls[i]);
    if (c.dateCall.empty()) {
      EXPECT_THAT(dates, ::testing::IsEmpty());
    } else {
      // Exactly one date call, not merely at least one.
      EXPECT_THAT(dates, ::testing::ElementsAre(c.dateCall));
    }
    if (c.status != 200) {
      EXPECT_THAT(r.body, HasSubstr("does not follow the time layout"));
      EXPECT_EQ(storedRow(), rowBefore) << "a refused time stores nothing";
    }
  }
}

TEST(SettingsClock, ADottedLayoutReachesDateWithoutItsDots) {
  Station st;
  std::string cfg = st.DefaultAppConfig();
  const std::string layout = "TimeFormat = \"2006-01-02 15:04:05\"";
  // If the default configuration ever stops containing this text, find returns npos and replace
  // throws, so the test fails rather than running with the old layout.
  cfg.replace(cfg.find(layout), layout.size(), "TimeFormat = \"02.01.2006 15:04:05\"");
  st.appConfig = cfg;
  ASSERT_TRUE(st.Start()) << st.Log();
  auto r = Http(st.port(), "POST", "/api/configuration/", R"({"currenttime":"05.03.2024 10:20:30"})");
  EXPECT_EQ(r.status, 200u) << r.body;
  // Only the dots go: 05.03.2024 becomes 05032024, with the digits in the order they were given.
  // Contains is used because the list also holds the commands run at start-up.
  EXPECT_THAT(st.Calls(), ::testing::Contains(R"(date --set 05032024\ 10:20:30)"));
}

TEST_F(SettingsApi, BadConfigurationsAndAnEmptyTableLeaveTheClockAlone) {
  // Both routes must refuse text that is not JSON, a string for a boolean and a string for a
  // number.
  for (std::string body : {"not json", R"({"usescanner":"yes"})", R"({"MesureUnits":"1"})"}) {
    auto r = Http(st_.port(), "POST", "/api/configuration/", body);
    EXPECT_EQ(r.status, 500u) << body;
    EXPECT_EQ(Http(st_.port(), "POST", "/api/setscanneractive/", body).status, 500u) << body;
  }
  {
    SQLite::Database db(st_.Path("station.db").string(), SQLite::OPEN_READWRITE);
    db.exec("DELETE FROM configurations");
  }
  auto r = Http(st_.port(), "POST", "/api/configuration/", R"({"usescanner":true})");
  EXPECT_EQ(r.status, 500u);
  EXPECT_EQ(r.body, R"({"error_field_name":["record not found"]})");
  EXPECT_EQ(Http(st_.port(), "POST", "/api/setscanneractive/", "{}").status, 500u);
  // Unlike the calibration GET, this one wraps the message in the error list.
  EXPECT_EQ(Http(st_.port(), "GET", "/api/configuration/").body, R"({"error_field_name":["record not found"]})");
  // Covers everything run since the station started, so none of the requests above may have
  // touched the clock.
  for (const auto& call : st_.Calls()) EXPECT_THAT(call, Not(StartsWith("date")));
  EXPECT_THAT(st_.Log(), HasSubstr("Unable to delete Oldest Record :"));
}

}  // namespace
