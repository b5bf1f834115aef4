// /metrics through the real binary: the text parses with the Prometheus
// client's own parser, the counters move with the events they count, and the
// fleet dashboard and scrape example shipped in packaging/ name what the
// station serves.

#include "erpserver.h"
#include "fixture.h"
#include "readings.h"
#include "testcore.h"
#include "wsclient.h"

#include <SQLiteCpp/Database.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>

namespace {

namespace fs = std::filesystem;
using fixture::Http;
using fixture::Station;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

using fixture::kEmpty;
constexpr std::string_view kParcel = fixture::kParcelWithFraction;

const fs::path kPackaging = fs::path(SIGN_RELEASE).parent_path();

// Reads a scrape with prometheus_client's parser (Debian's python3, used only
// here); each sample as name{label="value",...} in sorted label order, and
// "TYPE name" for each family. Fails the test when the parser refuses the text.
std::map<std::string, std::string> parseScrape(const Station& st, const std::string& text) {
  st.WriteFile("scrape.txt", text);
  st.WriteFile("parse.py", R"(import json, math, sys
from prometheus_client.parser import text_string_to_metric_families
out = {}
for family in text_string_to_metric_families(open(sys.argv[1]).read()):
    out["TYPE " + family.name] = family.type
    for s in family.samples:
        labels = ",".join('%s="%s"' % (k, v) for k, v in sorted(s.labels.items()))
        out[s.name + "{" + labels + "}"] = repr(s.value) if math.isfinite(s.value) else str(s.value)
print(json.dumps(out))
)");
  std::string cmd =
      "/usr/bin/python3 '" + st.Path("parse.py").string() + "' '" + st.Path("scrape.txt").string() + "' 2>&1";
  std::string got;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) {
    ADD_FAILURE() << "python3 did not start";
    return {};
  }
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) got.append(buf, n);
  int status = ::pclose(p);
  EXPECT_EQ(status, 0) << got << "\n" << text;
  std::map<std::string, std::string> out;
  boost::system::error_code ec;
  auto v = boost::json::parse(got, ec);
  if (ec || !v.is_object()) return out;
  for (const auto& [k, value] : v.as_object()) out[std::string(k)] = std::string(value.as_string());
  return out;
}

double value(const std::map<std::string, std::string>& s, const std::string& key) {
  auto it = s.find(key);
  if (it == s.end()) return -1;
  return std::stod(it->second);
}

class Metrics : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string& c = st_.appConfig;
    c.replace(c.find("http://127.0.0.1:9/ws"), 21, erp_.Url());
    c.replace(c.find("ReplyTimeout = 5"), 16, "ReplyTimeout = 1");
    // The watchdog's restart of a silent core is counted, not timed, here.
    st_.timings += ",watchdogAttempts=3,watchdogPause=300";
    ASSERT_TRUE(st_.Start()) << st_.Log();
    ASSERT_TRUE(st_.SetScannerInUse(false));
  }

  std::map<std::string, std::string> scrape() {
    auto r = Http(st_.port(), "GET", "/metrics");
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.Header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    return parseScrape(st_, r.body);
  }

  void reading(std::string_view json) const {
    st_.WriteFile("core/photo.png", fixture::TestCore::Photo());
    st_.WriteFile("core/.automesure.tmp", json);
    fs::rename(st_.Path("core/.automesure.tmp"), st_.Path("core/automesure.json"));
  }

  erpserver::Server erp_;
  Station st_;
};

TEST_F(Metrics, TheCountersMoveWithTheEventsTheyCount) {
  auto s = scrape();
  EXPECT_EQ(s["TYPE station_mesures_stored"], "counter");
  EXPECT_EQ(s["TYPE station_core_exchange_seconds"], "histogram");
  EXPECT_EQ(s["TYPE station_websocket_clients"], "gauge");
  EXPECT_EQ(value(s, "station_mesures_stored_total{source=\"notifier\"}"), 0);
  EXPECT_EQ(value(s, "station_mesure_records{}"), 0);
  EXPECT_EQ(value(s, "station_erp_posts_total{outcome=\"OK\"}"), 0);
  EXPECT_EQ(value(s, "station_erp_posts_total{outcome=\"ERR\"}"), 0);
  EXPECT_EQ(value(s, "station_deliveries_pending{}"), 0);
  EXPECT_EQ(value(s, "station_core_exchange_seconds_count{}"), 0);
  EXPECT_EQ(value(s, "station_scanner_connected{}"), 0);
  EXPECT_GT(value(s, "station_database_bytes{}"), 0);
  EXPECT_GT(value(s, "station_process_memory_bytes{kind=\"pss\"}"), 0);
  EXPECT_GT(value(s, "station_process_memory_bytes{kind=\"private\"}"), 0);
  EXPECT_GT(value(s, "station_uptime_seconds{}"), 0);
  EXPECT_EQ(value(s, "station_build_info{version=\"" APISERVER_VERSION_TEXT "\"}"), 1);

  // The scanner task takes the setting in a few seconds; a reading before
  // then would be told as "no_scanner".
  ASSERT_TRUE(fixture::Eventually([&] { return value(scrape(), "station_scanner_connected{}") == 1; }, 15s));

  // A parcel the ERP takes, then, once the platform is empty, one it refuses.
  erp_.Answer({.body = erpserver::SoapReply("OK")});
  reading(kParcel);
  ASSERT_TRUE(erp_.WaitRequests(1, 30s)) << st_.Log();
  ASSERT_TRUE(fixture::Eventually([&] { return value(scrape(), "station_erp_posts_total{outcome=\"OK\"}") == 1; }));
  erp_.Answer({.status = 500, .reason = "Internal Server Error", .body = "down"});
  reading(kEmpty);
  ASSERT_TRUE(st_.WaitForLog(R"(WS: Send message to front:  {"state":"idle")"));
  reading(kParcel);
  ASSERT_TRUE(erp_.WaitRequests(2, 30s)) << st_.Log();
  ASSERT_TRUE(fixture::Eventually([&] { return value(scrape(), "station_erp_posts_total{outcome=\"ERR\"}") == 1; }));

  s = scrape();
  EXPECT_EQ(value(s, "station_mesures_stored_total{source=\"notifier\"}"), 2);
  EXPECT_EQ(value(s, "station_mesure_records{}"), 2);
  EXPECT_EQ(value(s, "station_erp_posts_total{outcome=\"OK\"}"), 1);
  EXPECT_EQ(value(s, "station_deliveries_pending{}"), 1) << "the refused one, stored as ERR";
  EXPECT_EQ(value(s, "station_notifier_messages_total{error=\"\",state=\"measure\"}"), 2);
  EXPECT_GE(value(s, "station_notifier_messages_total{error=\"\",state=\"idle\"}"), 1);

  // Posted again and taken: counted with the others, and no longer pending.
  erp_.Answer({.body = erpserver::SoapReply("OK")});
  EXPECT_EQ(Http(st_.port(), "POST", "/api/mesure/2/resend").status, 200u);
  s = scrape();
  EXPECT_EQ(value(s, "station_erp_posts_total{outcome=\"OK\"}"), 2);
  EXPECT_EQ(value(s, "station_deliveries_pending{}"), 0);

  // A front end following live.
  {
    wsclient::Client front(st_.port());
    EXPECT_TRUE(fixture::Eventually([&] { return value(scrape(), "station_websocket_clients{}") == 1; }));
  }
  EXPECT_TRUE(fixture::Eventually([&] { return value(scrape(), "station_websocket_clients{}") == 0; }));

  // An exchange the core leaves unanswered, one it answers, and a measurement
  // stored through the API.
  fixture::TestCore core(st_.Path("core"));
  EXPECT_EQ(Http(st_.port(), "GET", "/api/calibrationtrigger").status, 200u);
  EXPECT_EQ(value(scrape(), "station_core_exchanges_unanswered_total{}"), 1);
  // Its watchdog restarts the silent core (unless a newer exchange starts first).
  EXPECT_TRUE(fixture::Eventually([&] { return value(scrape(), "station_core_restarts_total{}") == 1; }, 30s))
      << st_.Log();
  core.SetAnswer({.response = std::string(kParcel), .photo = fixture::TestCore::Photo()});
  auto taken = Http(st_.port(), "GET", "/api/mesuretrigger");
  ASSERT_EQ(taken.status, 200u) << taken.body;
  ASSERT_EQ(Http(st_.port(), "POST", "/api/mesure", taken.body).status, 200u);
  s = scrape();
  EXPECT_EQ(value(s, "station_core_exchange_seconds_count{}"), 1);
  EXPECT_EQ(value(s, "station_core_exchange_seconds_bucket{le=\"+Inf\"}"), 1);
  EXPECT_EQ(value(s, "station_mesures_stored_total{source=\"api\"}"), 1);
  EXPECT_EQ(value(s, "station_mesure_records{}"), 3);
}

TEST_F(Metrics, TheDashboardAndTheScrapeExampleNameWhatTheStationServes) {
  auto s = scrape();
  std::set<std::string> served;
  // Every sample's name, and every family's, which a family of labelled
  // counters declares before its first count.
  for (const auto& [key, type] : s) {
    if (!key.starts_with("TYPE ")) {
      served.insert(key.substr(0, key.find('{')));
      continue;
    }
    served.insert(key.substr(5));
    if (type == "counter") served.insert(key.substr(5) + "_total");
  }

  std::ifstream in(kPackaging / "monitoring/grafana-stations.json");
  std::string text{std::istreambuf_iterator<char>(in), {}};
  boost::system::error_code ec;
  auto dash = boost::json::parse(text, ec);
  ASSERT_FALSE(ec) << "the dashboard is not JSON: " << ec.message();
  const auto& d = dash.as_object();
  EXPECT_TRUE(d.at("title").is_string());
  EXPECT_TRUE(d.at("uid").is_string());
  EXPECT_TRUE(d.at("schemaVersion").is_int64());
  // Each station is a series of its own, chosen through the station variable.
  const auto& vars = d.at("templating").at("list").as_array();
  EXPECT_TRUE(
      std::ranges::any_of(vars, [](const auto& v) { return v.at("name") == "station" && v.at("multi") == true; }));

  const auto& panels = d.at("panels").as_array();
  ASSERT_FALSE(panels.empty());
  std::set<std::int64_t> ids;
  std::regex metric("station_[a-z_]+");
  for (const auto& p : panels) {
    const auto& panel = p.as_object();
    SCOPED_TRACE(std::string(panel.at("title").as_string()));
    EXPECT_TRUE(ids.insert(panel.at("id").as_int64()).second) << "panel ids repeat";
    const auto& grid = panel.at("gridPos").as_object();
    EXPECT_LE(grid.at("x").as_int64() + grid.at("w").as_int64(), 24);
    const auto& targets = panel.at("targets").as_array();
    ASSERT_FALSE(targets.empty());
    for (const auto& t : targets) {
      std::string expr(t.at("expr").as_string());
      EXPECT_THAT(expr, HasSubstr("$station"));
      for (std::sregex_iterator m(expr.begin(), expr.end(), metric), end; m != end; ++m)
        EXPECT_TRUE(served.contains(m->str())) << m->str() << " is not served";
    }
  }

  std::ifstream scrapeIn(kPackaging / "monitoring/prometheus-scrape.yml");
  std::string example{std::istreambuf_iterator<char>(scrapeIn), {}};
  EXPECT_THAT(example, HasSubstr("metrics_path: /metrics"));
  EXPECT_THAT(example, HasSubstr("job_name: station"));

  // The alerts watch what the station serves.
  std::ifstream rulesIn(kPackaging / "monitoring/station-alerts.yml");
  std::string rules{std::istreambuf_iterator<char>(rulesIn), {}};
  std::size_t named = 0;
  for (std::sregex_iterator m(rules.begin(), rules.end(), metric), end; m != end; ++m, ++named)
    EXPECT_TRUE(served.contains(m->str())) << m->str() << " is not served";
  EXPECT_GT(named, 0u);
}

}  // namespace
