// The audit trail through the real binary: each change of the settings, and
// each update, reset and power off, leaves one row in GET /api/changes with
// its before and after and the next event number; refused requests leave
// none; passwords never show.

#include "fileserver.h"
#include "fixture.h"
#include "release.h"
#include "signingkey.h"
#include "testcore.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>
#include <future>
#include <regex>

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using fixture::Http;
using fixture::Station;
using fixture::TestCore;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// The events listed, newest first.
json::array changes(const Station& st, std::string_view query = "") {
  // The query is appended as it stands, so a caller passes it with its question mark, as in
  // "?limit=2&before=2"; the default asks for the list with no bounds given.
  auto r = Http(st.port(), "GET", "/api/changes" + std::string(query));
  // EXPECT rather than ASSERT: a fatal gtest assertion returns without a value, which a function
  // returning an array cannot do.
  EXPECT_EQ(r.status, 200u) << r.body;
  boost::system::error_code ec;
  json::value v = json::parse(r.body, ec);
  // An unreadable reply is recorded as a failure and gives an empty array. A caller that expects
  // no rows would still pass its own check, so the failure added here is what fails the test.
  if (ec || !v.is_array()) {
    ADD_FAILURE() << "not a JSON array: " << r.body;
    return {};
  }
  return v.as_array();
}

// The order of the reply is kept, so comparing the result with a vector checks the order of the
// keys as well as their names.
std::vector<std::string> keysOf(const json::value& changed) {
  std::vector<std::string> out;
  for (const auto& k : changed.as_array()) out.emplace_back(k.as_string());
  return out;
}

// Every text the changes table holds, for looking for what must not be there.
std::string changesTable(const Station& st) {
  // SQLiteCpp opens a database read-only unless told otherwise, so this look into the running
  // station's store cannot change it.
  SQLite::Database db(st.Path("station.db").string());
  SQLite::Statement q(db, "SELECT * FROM changes");
  std::string out;
  // Each column is read as text, whatever its type. The line break after each value keeps the end
  // of one and the start of the next from joining into a false match.
  while (q.executeStep())
    for (int i = 0; i < q.getColumnCount(); ++i) out += q.getColumn(i).getString() + "\n";
  return out;
}

// Starts a station with a core that answers for each test, so event numbers begin at 1 every time.
// Members are destroyed in reverse order: core_ goes before st_, whose folder it was given.
class AuditTrail : public ::testing::Test {
 protected:
  void SetUp() override {
    // The core is made here and not as a plain member, and it has its answer before the station
    // starts, so the first request already finds a core that confirms.
    core_ = std::make_unique<TestCore>(st_.Path("core"));
    core_->SetAnswer({.response = R"({"STATUS":true})"});
    ASSERT_TRUE(st_.Start()) << st_.Log();
  }
  Station st_;
  std::unique_ptr<TestCore> core_;
};

// The four passwords differ and none is part of another, so a hit in the search at the end of the
// test tells which request leaked it.
constexpr std::string_view kErpPass = "erp-pass-first";
constexpr std::string_view kErpPassNew = "erp-pass-second";
constexpr std::string_view kWifiPass = "wifi pass phrase";
constexpr std::string_view kModePass = "mode pass phrase";

// The cases run in order against one station and build on each other: the second changes
// SystemLanguage from "en" to "ru", and the fourth, which sets it back, therefore lists it as
// changed. Moving or adding a case can alter the before and changed values of later ones.
TEST_F(AuditTrail, EachSettingsChangeLeavesOneRowWithItsBeforeAndAfter) {
  struct Case {
    std::string method, route, body;
    // A key of before and of after (absent: "-"; the whole state null: "null").
    std::string key, before, after;
    // The exact list of changed keys, in the order the row gives them.
    std::vector<std::string> changed;
  };
  const std::string erp =
      std::string(R"({"Url":"http://127.0.0.1:9/erp","User":"clerk","Pass":")") + std::string(kErpPass) + R"("})";
  // Differs from erp in Pass alone. Posted right after it, it must list only Pass as changed
  // although both states show the same mask.
  const std::string erpNewPass =
      std::string(R"({"Url":"http://127.0.0.1:9/erp","User":"clerk","Pass":")") + std::string(kErpPassNew) + R"("})";
  const std::string mode =
      std::string(R"({"ethernet":false,"wificlient":true,"spot":false,"dhcp":true,"wifissid":"Shop",)"
                  R"("ipadress":"10.0.0.5","ipmask":"255.0.0.0","ipgateway":"10.0.0.1",)"
                  R"("dnsserver1":"10.0.0.1","dnsserver2":"10.0.0.2","wifipasswd":")") +
      std::string(kModePass) + R"("})";
  const std::string wifi =
      std::string(R"({"WifiName":"Shop","IsDHCP":true,"WifiPass":")") + std::string(kWifiPass) + R"("})";
  // clang-format off
  const Case cases[] = {
      {"POST", "/api/calibration/",    R"({"visual_preset":7})", "visual_preset", "5",        "7",        {"visual_preset"}},
      {"POST", "/api/configuration/",  R"({"usescanner":true,"SystemLanguage":"ru","currenttime":"2024-03-05 10:20:30"})",
                                                                 "SystemLanguage", "\"en\"",  "\"ru\"",   {"SystemLanguage", "currenttime"}},
      {"POST", "/api/setscanneractive/", "{}",                   "usescanner",    "true",     "-",        {"usescanner"}},
      // A save that sets no time changed no clock: the stored time text is no setting.
      {"POST", "/api/configuration/",  R"({"usescanner":true,"SystemLanguage":"en"})",
                                                                 "currenttime",   "-",        "-",        {"SystemLanguage", "usescanner"}},
      {"POST", "/api/network/",        mode,                     "WIFISSID",      "\"test-ssid\"", "\"Shop\"",
                                                                 {"wificlient", "WIFISSID", "WIFIPASSWD", "IPADRESS", "IPMASK",
                                                                  "IPGATEWAY", "DNSSERVER1", "DNSSERVER2"}},
      {"POST", "/api/integration/",    erp,                      "Pass",          "\"********\"", "\"********\"", {"Url", "User", "Pass"}},
      // The password alone: both states alike, the change still named.
      {"POST", "/api/integration/",    erpNewPass,               "Pass",          "\"********\"", "\"********\"", {"Pass"}},
      {"POST", "/api/net/eth",         R"({"IsDHCP":true})",     "IsDHCP",        "null",     "true",     {"IsDHCP"}},
      {"POST", "/api/net/wifi",        wifi,                     "WifiPass",      "null",     "\"********\"", {"IsDHCP", "WifiName", "WifiPass"}},
      {"GET",  "/api/calibrationtrigger", "",                    "",              "null",     "null",     {}},
  };
  // clang-format on
  std::int64_t last = 0;
  // last is the newest event number so far and also the count of rows, since numbering starts at 1
  // and no row is removed here. For the first case it is 0, so one row with event 1 is expected.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route + " " + c.body);
    auto r = Http(st_.port(), c.method, c.route, c.body);
    // A failed request ends the test, because the counts and before states of the later cases rest
    // on this one having been stored.
    ASSERT_EQ(r.status, 200u) << r.body;
    auto list = changes(st_);
    ASSERT_EQ(list.size(), static_cast<std::size_t>(last + 1)) << json::serialize(list);
    const json::object& row = list.front().as_object();
    EXPECT_EQ(row.at("event").as_int64(), last + 1);
    last = row.at("event").as_int64();
    EXPECT_EQ(row.at("method").as_string(), c.method);
    EXPECT_EQ(row.at("route").as_string(), c.route);
    EXPECT_EQ(row.at("client").as_string(), "127.0.0.1");
    // The time has whole seconds and must carry its zone, either Z or an offset such as +03:00;
    // regex_match covers the whole text, so fractions would fail.
    EXPECT_TRUE(std::regex_match(std::string(row.at("time").as_string()),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))")))
        << row.at("time");
    // Gives one side of the row as JSON text, which is why expected strings carry their own
    // quotes. A null state gives "null", a state without the key gives "-", and an empty key gives
    // the whole state, as the calibration trigger needs.
    auto shown = [&](std::string_view side) -> std::string {
      const json::value& state = row.at(side);
      if (c.key.empty() || state.is_null()) return json::serialize(state);
      const json::value* v = state.as_object().if_contains(c.key);
      return v != nullptr ? json::serialize(*v) : "-";
    };
    EXPECT_EQ(shown("before"), c.before);
    EXPECT_EQ(shown("after"), c.after);
    EXPECT_EQ(keysOf(row.at("changed")), c.changed);
  }
  // The oldest event is the first change; each later one is one higher.
  auto list = changes(st_);
  // With ten cases, list[0] must be event 10 and list[9] event 1: no gap, no repeat, newest first.
  for (std::size_t i = 0; i < list.size(); ++i)
    EXPECT_EQ(list[i].as_object().at("event").as_int64(), static_cast<std::int64_t>(list.size() - i));

  // No password anywhere: not in the list, the table or the log.
  std::string body = Http(st_.port(), "GET", "/api/changes").body;
  // The last text is in none of the bodies posted above, so it is looked for as something the
  // station could only have had from elsewhere.
  for (std::string_view secret :
       {kErpPass, kErpPassNew, kWifiPass, kModePass, std::string_view("windcarrieslemonkite")}) {
    SCOPED_TRACE(secret);
    EXPECT_THAT(body, Not(HasSubstr(secret)));
    EXPECT_THAT(changesTable(st_), Not(HasSubstr(secret)));
  }
  // The log is searched for the passwords sent to the integration and wifi routes only; kModePass
  // is not among them.
  for (std::string_view secret : {kErpPass, kErpPassNew, kWifiPass}) EXPECT_THAT(st_.Log(), Not(HasSubstr(secret)));
}

TEST_F(AuditTrail, MeasurementEditsShowBeforeAndAfterAndDeletesWhatWasThere) {
  {
    // The row is inserted behind the API, so it leaves no event itself. The block closes this
    // second connection before the station is asked to write.
    SQLite::Database db(st_.Path("station.db").string(), SQLite::OPEN_READWRITE);
    db.exec(
        "INSERT INTO `mesures` (`barcode`,`mesure_time`,`weight`,`long`,`height`,`widht`,`photo`,"
        "`integration_complited`) VALUES ('4601', '2026-12-14 09:00:00', 1000, 100, 100, 100, '', 'OK')");
  }
  // The body names the record; the path's id is not read.
  auto put = Http(st_.port(), "PUT", "/api/mesure/99", R"({"id":1,"barcode":"4602","weight":"1200"})");
  ASSERT_EQ(put.status, 200u) << put.body;
  // One row, although the record was inserted and then edited: only the edit went through the
  // station.
  auto list = changes(st_);
  ASSERT_EQ(list.size(), 1u);
  const json::object& edit = list.front().as_object();
  EXPECT_EQ(edit.at("method").as_string(), "PUT");
  EXPECT_EQ(edit.at("route").as_string(), "/api/mesure/99");
  const json::object& was = edit.at("before").as_object();
  const json::object& is = edit.at("after").as_object();
  EXPECT_EQ(was.at("id"), 1);
  EXPECT_EQ(was.at("barcode"), "4601");
  // Values of a measurement are shown as text even where the insert gave numbers, while id stays a
  // number.
  EXPECT_EQ(was.at("weight"), "1000");
  EXPECT_EQ(was.at("deliveredto1c"), "OK");
  EXPECT_EQ(is.at("barcode"), "4602");
  EXPECT_EQ(is.at("weight"), "1200");
  EXPECT_EQ(is.at("long"), "100");
  // The ERP holds the old values: the record is to go again.
  EXPECT_EQ(is.at("deliveredto1c"), "ERR");
  // Only what differs is listed: long was not sent and kept its 100, so it is missing, while
  // deliveredto1c was not sent either but went from OK to ERR with the edit.
  EXPECT_EQ(keysOf(edit.at("changed")), (std::vector<std::string>{"barcode", "weight", "deliveredto1c"}));

  // Refused edits and deletes leave no row.
  EXPECT_EQ(Http(st_.port(), "PUT", "/api/mesure/1", "{}").status, 404u);
  EXPECT_EQ(Http(st_.port(), "PUT", "/api/mesure/1", "{").status, 500u);
  EXPECT_EQ(Http(st_.port(), "DELETE", "/api/mesure/7").status, 500u);
  EXPECT_EQ(changes(st_).size(), 1u);

  // Unlike the edit, a delete takes its id from the path.
  ASSERT_EQ(Http(st_.port(), "DELETE", "/api/mesure/1").status, 200u);
  list = changes(st_);
  ASSERT_EQ(list.size(), 2u);
  const json::object& gone = list.front().as_object();
  EXPECT_EQ(gone.at("method").as_string(), "DELETE");
  EXPECT_EQ(gone.at("route").as_string(), "/api/mesure/1");
  // The barcode is the edited one, so before holds the record as it was when deleted, not as first
  // stored.
  EXPECT_EQ(gone.at("before").as_object().at("barcode"), "4602");
  EXPECT_TRUE(gone.at("after").is_null());
  EXPECT_TRUE(gone.at("changed").as_array().empty());
}

TEST_F(AuditTrail, RefusedChangesLeaveNoRow) {
  // Makes the service restart behind the reset fail, and the next line makes the core refuse, so
  // the reset and the calibration trigger below go wrong without touching a setting.
  st_.Fake("systemctl", "restart", "failed\n", 1);
  core_->SetAnswer({.response = R"({"STATUS":false})"});
  struct Case {
    std::string method, route, body;
    unsigned status;
  };
  // clang-format off
  const Case cases[] = {
      {"POST", "/api/calibration/",      "not json",                         500},
      {"POST", "/api/calibration/",      R"({"depth_min":300000})",         500},
      {"POST", "/api/configuration/",    "{",                                500},
      {"POST", "/api/setscanneractive/", "[1]",                              500},
      {"POST", "/api/network/",          R"({"ethernet":true,"spot":true})", 500},
      {"POST", "/api/integration/",      R"({"Url":"no scheme"})",          500},
      {"POST", "/api/net/eth",           R"({"Ip":"192.168.1.300"})",       500},
      {"POST", "/api/net/wifi",          R"({"WifiName":7})",               500},
      // Not an interface: nothing is changed, though the reply is 200.
      {"POST", "/api/net/foo",           R"({"IsDHCP":true})",              200},
      // The core did not confirm that it calibrated itself.
      {"GET",  "/api/calibrationtrigger", "",                                200},
      // No update server is set; the reset's service fails.
      {"POST", "/api/update/",           "",                                 500},
      {"POST", "/api/reset/",            "",                                 500},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route + " " + c.body);
    // EXPECT lets the remaining cases run after a wrong status. The rows are counted once after
    // the loop, so a stray one has to be traced by its route.
    EXPECT_EQ(Http(st_.port(), c.method, c.route, c.body).status, c.status);
  }
  EXPECT_TRUE(changes(st_).empty());

  // A calibration the core does not confirm is put back: no row either.
  core_->SetAnswer({});
  // The value itself is acceptable; what fails the request is that the core now gives no
  // confirming answer.
  EXPECT_EQ(Http(st_.port(), "POST", "/api/calibration/", R"({"visual_preset":9})").status, 500u);
  EXPECT_TRUE(changes(st_).empty());
}

TEST_F(AuditTrail, ListIsNewestFirstAndBoundedByLimit) {
  // Each language differs from the one before, starting from "en", so the saves give events 1
  // (de), 2 (fr) and 3 (ru).
  for (auto language : {"de", "fr", "ru"})
    ASSERT_EQ(Http(st_.port(), "POST", "/api/configuration/",
                   std::string(R"({"usescanner":true,"SystemLanguage":")") + language + R"("})")
                  .status,
              200u);
  auto two = changes(st_, "?limit=2");
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].at("event").as_int64(), 3);
  EXPECT_EQ(two[0].at("after").at("SystemLanguage").as_string(), "ru");
  EXPECT_EQ(two[1].at("after").at("SystemLanguage").as_string(), "fr");
  // The bound is exclusive: before=2 leaves out event 2 itself, so only event 1 remains although
  // two were allowed. Passing the last event seen thus gives the next page without a repeat.
  auto next = changes(st_, "?limit=2&before=2");
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].at("after").at("SystemLanguage").as_string(), "de");
  EXPECT_EQ(next[0].at("before").at("SystemLanguage").as_string(), "en");

  auto bad = Http(st_.port(), "GET", "/api/changes?limit=-1");
  EXPECT_EQ(bad.status, 500u);
  EXPECT_EQ(bad.body, R"({"error_field_name":["limit must be a whole number of 0 or more"]})");
  // A read: another station's page may not act, but reading is the host check's alone.
  EXPECT_EQ(Http(st_.port(), "GET", "/api/changes", "", {{"Host", "evil.example"}}).status, 421u);
}

// The update server, the services and the power off are the project's fakes;
// the station runs without the right to power the machine off.
TEST(AuditTrailActions, UpdateResetAndPowerOffAreKept) {
  // A plain TEST, because the AuditTrail fixture would start its station before the settings below
  // could be written.
  fixture::KeyPair keys;
  fixture::FileServer server;
  fixture::Publish(server, keys, "1.5.0", "package", "new core");
  Station st;
  // The update places "core" in the station folder: the exchange files move aside.
  std::string config = st.DefaultAppConfig();
  // Six is the length of "/core/". The search goes on from the same place, which ends because
  // "/exchange/" does not contain "/core/", and its closing slash can still begin the next match:
  // "/core/core/" becomes "/exchange/exchange/".
  for (auto at = config.find("/core/"); at != std::string::npos; at = config.find("/core/", at))
    config.replace(at, 6, "/exchange/");
  // The new table goes at the end, since in TOML the keys after a header belong to that table; put
  // earlier, it would take in the settings that follow.
  st.appConfig =
      config + "\n[update]\nUpdateServerURL = \"" + server.Url() + "\"\nUpdatePublicKey = \"" + keys.Hex() + "\"\n";
  // The folder must go first, as a file named core cannot be written where a folder has that name.
  fs::remove_all(st.Path("core"));
  fs::create_directories(st.Path("exchange"));
  st.WriteFile("core", "old core");
  ASSERT_TRUE(st.Start()) << st.Log();

  ASSERT_EQ(Http(st.port(), "POST", "/api/update/").status, 200u) << st.Log();
  ASSERT_EQ(Http(st.port(), "POST", "/api/reset/").status, 200u);
  auto off = Http(st.port(), "GET", "/api/poweroff/");
  EXPECT_EQ(off.status, 200u);
  // The power off is answered with 200 but fails, as the log shows; its row is expected all the
  // same.
  EXPECT_THAT(st.Log(), HasSubstr("PowerOff error: "));

  auto list = changes(st);
  ASSERT_EQ(list.size(), 3u) << json::serialize(list);
  // The exact text of before for both the update and the reset: the reset comes after the update
  // and still reports the same two versions.
  const std::string running =
      std::string(R"({"BackendVersion":")") + APISERVER_VERSION_TEXT + R"(","CoreVersion":"Unknown"})";
  struct Want {
    std::int64_t event;
    std::string method, route, before;
  } want[] = {
      {3, "GET", "/api/poweroff/", "null"}, {2, "POST", "/api/reset/", running}, {1, "POST", "/api/update/", running}};
  // The list was asserted to hold three rows, so the fixed bound cannot run past its end.
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(want[i].route);
    const auto& row = list[i].as_object();
    EXPECT_EQ(row.at("event").as_int64(), want[i].event);
    EXPECT_EQ(row.at("method").as_string(), want[i].method);
    EXPECT_EQ(row.at("route").as_string(), want[i].route);
    EXPECT_EQ(json::serialize(row.at("before")), want[i].before);
    // These actions have no state to show afterwards, so after is null and there is nothing to
    // compare for changed.
    EXPECT_TRUE(row.at("after").is_null());
    EXPECT_TRUE(row.at("changed").as_array().empty());
  }
}

}  // namespace
