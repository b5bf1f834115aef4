// The live notifier through the real binary: a stand-in core writes readings,
// the stand-in ERP records the posts, WebSocket clients see the messages and
// the fake gpio records the lights.

#include "erpserver.h"
#include "fixture.h"
#include "readings.h"
#include "scanner.h"
#include "testcore.h"
#include "wsclient.h"

#include <SQLiteCpp/Database.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace {

using namespace std::chrono_literals;
using fixture::Http;
using fixture::Station;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

constexpr std::string_view kIdle = R"({"state":"idle","deliveredto1c":""})";
constexpr std::string_view kParcel = fixture::kParcelWithFraction;

std::string serverError(std::string_view e) {
  return R"({"state":"server_error","error":")" + std::string(e) + R"(","deliveredto1c":""})";
}
std::string measureError(std::string_view e) {
  return R"({"state":"measure_error","error":")" + std::string(e) + R"(","deliveredto1c":""})";
}

// The gpio runs of a change of colour.
std::vector<std::string> lightChange(bool green) {
  std::string pin = green ? "2" : "3";
  return {"gpio mode 3 out", "gpio mode 2 out",           "gpio write 3 0",
          "gpio write 2 0",  "gpio mode " + pin + " out", "gpio write " + pin + " 1"};
}

// A station whose ERP is the stand-in, with the reply limit short.
class Live {
 public:
  Live() {
    std::string& c = st.appConfig;
    auto replace = [&](std::string_view from, const std::string& to) {
      auto at = c.find(from);
      ASSERT_NE(at, std::string::npos) << from;
      c.replace(at, from.size(), to);
    };
    replace("http://127.0.0.1:9/ws", erp.Url());
    replace("ReplyTimeout = 5", "ReplyTimeout = 1");
  }

  bool Start(bool scannerInUse) {
    if (!st.Start()) return false;
    return scannerInUse || st.UseNoScanner();
  }

  void Sql(const std::string& statement) const {
    SQLite::Database db(st.Path("station.db").string(), SQLite::OPEN_READWRITE);
    db.exec(statement);
  }
  long long Count(const std::string& table) const {
    SQLite::Database db(st.Path("station.db").string());
    return db.execAndGet("SELECT count(*) FROM " + table).getInt64();
  }

  // Writes a reading the way the core does: whole, by a rename.
  void Reading(std::string_view json) const {
    st.WriteFile("core/photo.png", fixture::TestCore::Photo());
    st.WriteFile("core/.automesure.tmp", json);
    std::filesystem::rename(st.Path("core/.automesure.tmp"), st.Path("core/automesure.json"));
  }

  std::vector<std::string> GpioCalls() const {
    std::vector<std::string> out;
    for (auto& c : st.Calls())
      if (c.starts_with("gpio ")) out.push_back(c);
    return out;
  }

  erpserver::Server erp;
  Station st;
};

struct Step {
  const char* name;
  std::string reading;
  std::string message;  // exact, or a regular expression when regex is set
  bool regex = false;
  std::function<void(Live&)> before = nullptr;
};

// Sends each step's reading and checks that every client gets its message.
void play(Live& live, std::vector<std::unique_ptr<wsclient::Client>>& clients, const std::vector<Step>& steps,
          std::vector<std::string>* states = nullptr) {
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    if (s.before) s.before(live);
    live.Reading(s.reading);
    for (auto& c : clients) {
      // The first reading waits out the core's start-up time.
      auto got = c->Read(20s);
      ASSERT_TRUE(got.has_value()) << live.st.Log();
      if (s.regex)
        EXPECT_THAT(*got, MatchesRegex(s.message));
      else
        EXPECT_EQ(*got, s.message);
    }
    if (states) {
      std::string_view key = R"("state":")";
      auto at = s.message.find(key) + key.size();
      states->push_back(s.message.substr(at, s.message.find('"', at) - at));
    }
  }
}

TEST(Notifier, EveryStateFromItsReadingAndOneRecordPerParcel) {
  Live live;
  ASSERT_TRUE(live.Start(false)) << live.st.Log();
  std::vector<std::unique_ptr<wsclient::Client>> clients;
  clients.push_back(std::make_unique<wsclient::Client>(live.st.port()));
  clients.push_back(std::make_unique<wsclient::Client>(live.st.port()));
  std::string dir = live.st.dir().string();
  auto measured = [&](int id, std::string_view delivered) {
    return R"(\{"state":"measure","id":)" + std::to_string(id) +
           R"(,"barcode":"0000000000000","mesuretime":"[-0-9: ]{19}",)"
           R"("weight":"1500","long":"300","height":"200","width":"100","photo":")" +
           dir + "/photos/" + std::to_string(id) + R"(.png","deliveredto1c":")" + std::string(delivered) +
           R"(","volumetricweight":1200,"billableweight":1500)" +
           // The same barcode again within the repeat window names the earlier record.
           (id == 1 ? std::string() : R"(,"repeatof":)" + std::to_string(id - 1) + R"(,"repeattime":"[-0-9: ]{19}")") +
           R"(\})";
  };
  const std::string measured1 = measured(1, "OK");

  std::vector<std::string> states;
  play(live, clients,
       {
           {"empty platform", R"({"MEASURE_ERROR_EMPTY_W":true,"STATUS":true})", std::string(kIdle)},
           {"no depth sensor", R"({"SERVER_ERROR_NO_LIDAR":true,"SERVER_ERROR_NO_SCALES":true})",
            serverError("no_lidar")},
           {"no scales, empty platform", R"({"SERVER_ERROR_NO_SCALES":true,"MEASURE_ERROR_EMPTY_W":true})",
            serverError("no_scales")},
           {"hands", R"({"MEASURE_ERROR_HANDS_DETECTED":true,"X":1,"Y":1,"Z":1,"W":1})", measureError("hand")},
           {"a dimension missing", R"({"MEASURE_ERROR_EMPTY_Y":true,"X":1,"Z":1,"W":1})", std::string(kIdle)},
           {"garbage", "{not json", serverError("backend_fail")},
           {"an empty file", "", serverError("backend_fail")},
           {"not an object", "[1,2]", serverError("backend_fail")},
           {"the parcel", std::string(kParcel), measured1, true},
           {"still there", std::string(kParcel), measured1, true},
           {"hands while measured change nothing", R"({"MEASURE_ERROR_HANDS_DETECTED":true})", measured1, true},
           {"taken off", R"({"MEASURE_ERROR_EMPTY_W":true})", std::string(kIdle)},
           {"the next, which the ERP refuses", std::string(kParcel), measured(2, "ERR"), true,
            [](Live& l) { l.erp.Answer({.body = erpserver::SoapReply("FAIL")}); }},
           {"still there, told with its outcome", std::string(kParcel), measured(2, "ERR"), true},
           {"a record stored through the API turns repeats into idle", std::string(kParcel), std::string(kIdle), false,
            [](Live& l) {
              l.erp.Answer({.body = erpserver::SoapReply("OK")});
              // As the front end stores a measurement taken on demand, with its temporary photo.
              l.st.WriteFile("photos/temp/manual.png", "png");
              std::string body = R"({"barcode":"manual","weight":"1","photo":")" +
                                 l.st.Path("photos/temp/manual.png").string() + R"("})";
              auto r = Http(l.st.port(), "POST", "/api/mesure", body);
              ASSERT_EQ(r.status, 200u) << r.body;
            }},
           {"still idle until the platform is emptied", std::string(kParcel), std::string(kIdle)},
           {"empty platform re-arms", R"({"MEASURE_ERROR_EMPTY_W":true})", std::string(kIdle)},
           {"the next parcel", R"({"X":5,"Y":6,"Z":7,"W":8})",
            R"(\{"state":"measure","id":4,"barcode":"0000000000000",.*"deliveredto1c":"OK",.*\})", true},
       },
       &states);

  EXPECT_EQ(live.Count("mesures"), 4) << "three parcels and one record through the API";
  SQLite::Database db(live.st.Path("station.db").string());
  EXPECT_EQ(db.execAndGet("SELECT widht || ' ' || long || ' ' || height || ' ' || weight FROM mesures WHERE id = 1")
                .getString(),
            "100 300 200 1500");
  EXPECT_TRUE(std::filesystem::exists(live.st.Path("photos/1.png")));
  // The outcomes are stored; the record of the API is not posted.
  auto delivered = [&](int id) {
    return db.execAndGet("SELECT integration_complited FROM mesures WHERE id = " + std::to_string(id)).getString();
  };
  EXPECT_EQ(delivered(1), "OK");
  EXPECT_THAT(delivered(2), ::testing::AnyOf("ERR", "OK")) << "OK only if posted again since";
  EXPECT_EQ(delivered(3), "");
  EXPECT_EQ(delivered(4), "OK");

  // Each parcel was posted once, however many messages told it.
  auto posts = live.erp.Requests();
  auto postsOf = [&](int id) {
    std::string index = "<m:uniqueIndex>" + std::to_string(id) + "</m:uniqueIndex>";
    return std::count_if(posts.begin(), posts.end(),
                         [&](const auto& p) { return p.body.find(index) != std::string::npos; });
  };
  EXPECT_EQ(postsOf(1), 1);
  // The refused one may have been posted again by the background meanwhile.
  EXPECT_GE(postsOf(2), 1);
  EXPECT_EQ(postsOf(3), 0);
  EXPECT_EQ(postsOf(4), 1);
  EXPECT_THAT(posts.front().body, HasSubstr("<m:Volume>6000000</m:Volume>"));

  // The lights: six runs at each change of colour and none for a repeat.
  std::vector<std::string> expected;
  int lastGreen = -1;
  for (const auto& s : states) {
    bool green = s == "idle" || s == "measure";
    if (static_cast<int>(green) == lastGreen) continue;
    auto change = lightChange(green);
    expected.insert(expected.end(), change.begin(), change.end());
    lastGreen = green;
  }
  EXPECT_EQ(live.GpioCalls(), expected);

  std::string log = live.st.Log();
  EXPECT_THAT(log, HasSubstr("WS: Running new ws notifier"));
  EXPECT_THAT(log, HasSubstr("WS: Waiting for Core to start"));
  EXPECT_THAT(log, HasSubstr("WS: Got message from core:  {\"MEASURE_ERROR_EMPTY_W\":true,\"STATUS\":true}"));
  EXPECT_THAT(log, HasSubstr("Unable to unmarshal item :"));
  EXPECT_THAT(log, HasSubstr("WS: Last measure id:  1 ; current measure id: 1"));
  EXPECT_THAT(log, HasSubstr("WS: Send message to front:  {\"state\":\"idle\",\"deliveredto1c\":\"\"}"));
  EXPECT_THAT(log, ::testing::Not(HasSubstr("secret")));
}

using fixture::Scanner;

TEST(Notifier, TheScannersCodeIsTakenOnceAndAMissingScannerIsReported) {
  Live live;
  Scanner scanner(live.st.Path("scanner"));
  ASSERT_TRUE(live.Start(true)) << live.st.Log();
  ASSERT_TRUE(live.st.WaitForLog("Scanner: opening com port"));
  std::vector<std::unique_ptr<wsclient::Client>> clients;
  clients.push_back(std::make_unique<wsclient::Client>(live.st.port()));

  play(live, clients,
       {
           {"nothing scanned", std::string(kParcel), measureError("barcode")},
           {"scanned", std::string(kParcel), R"(\{"state":"measure","id":1,"barcode":"4600000000017",.*\})", true,
            [&](Live& l) {
              scanner.Scan("4600000000017\r");
              ASSERT_TRUE(l.st.WaitForLog("343630303030303030303031370d")) << l.st.Log();
            }},
           {"the same parcel again", std::string(kParcel), R"(\{"state":"measure","id":1,.*\})", true},
           {"emptied", R"({"MEASURE_ERROR_EMPTY_W":true})", std::string(kIdle)},
           {"one scan serves one parcel", std::string(kParcel), measureError("barcode")},
           {"unplugged", R"({"MEASURE_ERROR_EMPTY_W":true})", serverError("no_scanner"), false,
            [&](Live& l) {
              scanner.Unplug();
              ASSERT_TRUE(l.st.WaitForLog("Scanner: read data error"));
            }},
       });
  EXPECT_EQ(live.Count("mesures"), 1);
  // Posted once, though told twice.
  auto posts = live.erp.Requests();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_THAT(posts[0].body, HasSubstr("<m:Barcode>4600000000017</m:Barcode>"));
}

TEST(Notifier, WithoutFrontEndsEverythingElseHappens) {
  Live live;
  ASSERT_TRUE(live.Start(false)) << live.st.Log();
  ASSERT_TRUE(live.st.WaitForLog("WS: Waiting for Core to start"));
  live.Reading(kParcel);
  ASSERT_TRUE(fixture::Eventually([&] { return live.erp.Requests().size() == 1; }, 20s)) << live.st.Log();
  EXPECT_TRUE(live.st.WaitForLog(R"(WS: Send message to front:  {"state":"measure","id":1)"));
  EXPECT_EQ(live.Count("mesures"), 1);
  EXPECT_TRUE(fixture::Eventually([&] { return live.GpioCalls() == lightChange(true); }));
  EXPECT_FALSE(std::filesystem::exists(live.st.Path("core/automesure.json")));
}

// The core's silence takes 250 polls of 100 ms after the first 10 s, so this
// one test waits it out.
TEST(Notifier, ASilentCoreIsReportedUntilItSpeaksAgain) {
  Live live;
  live.st.timings.clear();  // the silence is timed from the start, core's start-up time and all
  // Before the start: the silence is counted from the notifier's start, which
  // is later than this, so what is measured is never too short.
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(live.Start(false)) << live.st.Log();
  wsclient::Client client(live.st.port());
  auto first = client.Read(60s);
  ASSERT_TRUE(first.has_value());
  auto silentFor = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(*first, serverError("backend_fail"));
  EXPECT_GT(silentFor, 30s) << "nothing goes out before the core's start-up time and 250 polls";
  for (int i = 0; i < 5; ++i) EXPECT_EQ(client.Read(5s).value_or(""), serverError("backend_fail"));
  live.Reading(R"({"MEASURE_ERROR_EMPTY_W":true})");
  // Messages already on their way may come first.
  std::optional<std::string> got;
  for (int i = 0; i < 20 && got != kIdle; ++i) got = client.Read(5s);
  EXPECT_EQ(got.value_or(""), kIdle);
  // The counter starts again: silence is not reported for the next 250 polls.
  // The lights follow the broadcast.
  EXPECT_TRUE(fixture::Eventually([&] { return live.GpioCalls().size() == 12u; }));
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(live.GpioCalls().size(), 12u) << "red, then green, and nothing since";
}

}  // namespace
