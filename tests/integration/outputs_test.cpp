// The outputs beside the ERP through the real binary: the JSON webhook gets
// every parcel once, in id order, signed and as described; a receiver that is
// down for a while gets its backlog once it is back, also across a restart,
// while the ERP and measuring go on; the delivery state shows on /api/status;
// a client may owe a record to an output again.

#include "erpserver.h"
#include "erpstation.h"
#include "openapi.h"
#include "wsclient.h"

#include <SQLiteCpp/Database.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <boost/json.hpp>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using erpstation::kEmpty;
using erpstation::kParcel;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr std::string_view kSecret = "hook-k3y";

std::string hmacHex(std::string_view key, std::string_view body) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  ::HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(body.data()),
         body.size(), mac, &n);
  std::string out;
  for (unsigned int i = 0; i < n; ++i) out += fmt::format("{:02x}", mac[i]);
  return out;
}

// The record ids of the posts the receiver answered with status, in order.
std::vector<std::int64_t> keys(const erpserver::Server& hook) {
  std::vector<std::int64_t> ids;
  for (const auto& r : hook.Requests()) ids.push_back(std::stoll(r.Header("Idempotency-Key")));
  return ids;
}

class Outputs : public erpstation::ErpStation {
 protected:
  void SetUp() override {
    // A failed post is tried again within a fraction of a second.
    st_.timings = "coreStartWait=300,redeliveryFirst=200,redeliveryMax=400";
    StartStation(5);
  }

  void enableWebhook() {
    std::string body = R"({"stationname":"dock-3","webhookenabled":true,"webhookurl":")" + hook_.Url("/parcels") +
                       R"(","webhooksecret":")" + std::string(kSecret) + R"("})";
    auto r = fixture::Http(st_.port(), "POST", "/api/outputs/", body);
    ASSERT_EQ(r.status, 200u) << r.body;
  }

  std::int64_t parcel() {
    auto m = reading(kParcel);
    EXPECT_EQ(m.state, "measure") << st_.Log();
    EXPECT_EQ(reading(kEmpty).state, "idle");
    return m.id;
  }

  boost::json::object status() {
    auto r = fixture::Http(st_.port(), "GET", "/api/status");
    return boost::json::parse(r.body).as_object();
  }

  // The posts that went through since the receiver was last told to answer
  // 2xx: the ids in the order they came.
  std::vector<std::int64_t> takenSince(std::size_t first) {
    auto all = keys(hook_);
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(first, all.size())), all.end()};
  }

  erpserver::Server hook_;
};

TEST_F(Outputs, TheWebhookGetsEachParcelOnceInOrderSignedAndAsDescribed) {
  enableWebhook();
  std::vector<std::int64_t> ids{parcel(), parcel(), parcel()};
  ASSERT_TRUE(hook_.WaitRequests(3)) << st_.Log();
  // Nothing more comes: each parcel once.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(keys(hook_), ids);

  for (const auto& r : hook_.Requests()) {
    SCOPED_TRACE(r.body);
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/parcels");
    EXPECT_EQ(r.Header("X-Signature-SHA256"), hmacHex(kSecret, r.body));
    EXPECT_THAT(fixture::CheckWebhook("parcel", r.body, [&](std::string_view h) { return r.Header(h); }), IsEmpty());
    auto doc = boost::json::parse(r.body).as_object();
    EXPECT_EQ(doc.at("station"), "dock-3");
    // The stand-in core's parcel: 300 × 100 × 200 mm, 1500 g; 6000 cm³ / 5000 = 1200 g.
    EXPECT_EQ(doc.at("volumetricweight"), 1200);
    EXPECT_EQ(doc.at("billableweight"), 1500);
  }
  // The same barcode again within the window: the later ones name the one before.
  auto second = boost::json::parse(hook_.Requests()[1].body).as_object();
  EXPECT_EQ(second.at("repeatof"), ids[0]);

  // The secret is stored sealed, write-only and never logged.
  {
    SQLite::Database db(st_.Path("station.db").string());
    std::string stored = db.execAndGet("SELECT webhook_key FROM outputs").getString();
    EXPECT_THAT(stored, ::testing::StartsWith("sealed:"));
    EXPECT_THAT(stored, Not(HasSubstr(kSecret)));
  }
  auto got = boost::json::parse(fixture::Http(st_.port(), "GET", "/api/outputs/").body).as_object();
  EXPECT_EQ(got.at("webhooksecret"), "");
  EXPECT_EQ(got.at("webhooksecretset"), true);
  EXPECT_THAT(st_.Log(), Not(HasSubstr(kSecret)));
  // A save without the secret keeps it.
  auto kept = fixture::Http(
      st_.port(), "POST", "/api/outputs/",
      R"({"stationname":"dock-3","webhookenabled":true,"webhookurl":")" + hook_.Url("/parcels") + R"("})");
  ASSERT_EQ(kept.status, 200u) << kept.body;
  EXPECT_THAT(kept.body, HasSubstr(R"("webhooksecretset":true)"));

  auto s = status();
  EXPECT_EQ(s.at("station"), "dock-3");
  const auto& webhook = s.at("sinks").at("webhook").as_object();
  EXPECT_EQ(webhook.at("enabled"), true);
  EXPECT_EQ(webhook.at("state"), "ok");
  EXPECT_EQ(webhook.at("pending"), 0);
}

TEST_F(Outputs, AReceiverDownGetsItsBacklogOnceBackAlsoAcrossARestart) {
  hook_.Answer({.status = 503, .reason = "Service Unavailable"});
  enableWebhook();
  auto first = parcel();
  auto second = parcel();
  // The ERP and measuring go on meanwhile.
  EXPECT_TRUE(fixture::Eventually([&] { return delivered(first) == "OK" && delivered(second) == "OK"; }, 10s));
  ASSERT_TRUE(hook_.WaitRequests(2)) << st_.Log();
  ASSERT_TRUE(fixture::Eventually(
      [&] {
        auto w = status().at("sinks").at("webhook").as_object();
        return w.at("state") == "failing" && w.at("pending") == 2 && w.at("failed") == 1 && w.at("unsent") == 1;
      },
      10s))
      << boost::json::serialize(status());
  EXPECT_NE(status().at("sinks").at("webhook").at("failingsince"), "");
  EXPECT_EQ(status().at("erpstate"), "ok");
  auto metrics = fixture::Http(st_.port(), "GET", "/metrics").body;
  EXPECT_THAT(metrics, HasSubstr(R"(station_outputs_pending{sink="webhook"} 2)"));

  // A restart in the outage loses nothing.
  st_.Stop();
  ws_.reset();
  ASSERT_TRUE(st_.Start()) << st_.Log();
  ASSERT_TRUE(st_.UseNoScanner()) << st_.Log();
  auto third = parcel();

  auto before = hook_.Requests().size();
  hook_.Answer({.status = 204, .reason = "No Content"});
  ASSERT_TRUE(fixture::Eventually([&] { return takenSince(before).size() >= 3; }, 15s)) << st_.Log();
  std::this_thread::sleep_for(500ms);
  EXPECT_THAT(takenSince(before), ElementsAre(first, second, third));
  // The secret opened again after the restart.
  const auto last = hook_.Requests().back();
  EXPECT_EQ(last.Header("X-Signature-SHA256"), hmacHex(kSecret, last.body));
  EXPECT_TRUE(fixture::Eventually([&] { return status().at("sinks").at("webhook").at("state") == "ok"; }, 5s));
}

TEST_F(Outputs, AClientOwesARecordToAnOutputAgain) {
  // Not enabled: refused.
  auto off = fixture::Http(st_.port(), "POST", "/api/mesure/1/resend?sink=webhook");
  EXPECT_EQ(off.status, 409u) << off.body;
  enableWebhook();
  auto id = parcel();
  ASSERT_TRUE(hook_.WaitRequests(1)) << st_.Log();

  struct Case {
    std::string target;
    unsigned status;
    std::string body;
  } cases[] = {
      {"/api/mesure/" + std::to_string(id) + "/resend?sink=webhook", 200,
       R"({"id":)" + std::to_string(id) + R"(,"sink":"webhook","state":"pending"})"},
      {"/api/mesure/" + std::to_string(id) + "/resend?sink=fax", 400, R"({"error_field_name":["unknown sink"]})"},
      {"/api/mesure/999/resend?sink=webhook", 404, R"({"error_field_name":["record not found"]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto r = fixture::Http(st_.port(), "POST", c.target);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
  }
  ASSERT_TRUE(hook_.WaitRequests(2)) << st_.Log();
  EXPECT_THAT(keys(hook_), ElementsAre(id, id));
}

TEST_F(Outputs, RefusedSettingsAreNotStored) {
  struct Case {
    std::string path, body, error;
  } cases[] = {
      {"/api/outputs/", R"({"webhookenabled":true})", "the webhook needs an address"},
      {"/api/outputs/", R"({"mqttenabled":true,"mqtthost":""})", "MQTT needs a broker host"},
      {"/api/outputs/", R"({"mqttport":70000})", "the MQTT port must be 1 to 65535"},
      {"/api/outputs/", R"({"mqttprefix":"a/#"})", "the MQTT prefix and station name must not hold + or #"},
      {"/api/parcelrules/", R"({"volumetricdivisor":999})", "the volumetric divisor must be 1000 to 10000"},
      {"/api/parcelrules/", R"({"repeatwindow":-1})", "the repeat window must be 0 to 1440 minutes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = fixture::Http(st_.port(), "POST", c.path, c.body);
    EXPECT_EQ(r.status, 500u);
    EXPECT_THAT(r.body, HasSubstr(c.error));
  }
  EXPECT_EQ(fixture::Http(st_.port(), "GET", "/api/parcelrules/").body,
            R"({"volumetricdivisor":5000,"repeatwindow":10})");
  EXPECT_THAT(fixture::Http(st_.port(), "GET", "/api/outputs/").body, HasSubstr(R"("webhookenabled":false)"));
}

// Reads the status socket until pred holds for a document; false when it
// never does within the wait.
template <class Pred>
bool toldUntil(wsclient::Client& ws, Pred pred, std::chrono::seconds wait = 15s) {
  auto end = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < end) {
    auto frame = ws.Read(1s);
    if (frame && pred(boost::json::parse(*frame).as_object())) return true;
  }
  return false;
}

TEST_F(Outputs, TheStatusSocketTellsAtConnectAndOnAFailureAndARecovery) {
  wsclient::Client ws(st_.port(), "/ws/status");
  auto first = ws.Read(10s);
  ASSERT_TRUE(first.has_value());
  auto doc = boost::json::parse(*first).as_object();
  EXPECT_EQ(doc.at("sinks").at("webhook").at("enabled"), false);
  EXPECT_EQ(doc.at("erpstate"), "");

  hook_.Answer({.status = 503, .reason = "Service Unavailable"});
  enableWebhook();
  auto id = parcel();
  auto webhookIs = [](std::string_view state) {
    return
        [state](const boost::json::object& d) { return d.at("sinks").at("webhook").at("state").as_string() == state; };
  };
  EXPECT_TRUE(toldUntil(ws, webhookIs("failing")));
  hook_.Answer({.status = 200, .reason = "OK"});
  EXPECT_TRUE(toldUntil(ws, webhookIs("ok")));
  EXPECT_EQ(keys(hook_).back(), id);
}

TEST_F(Outputs, BillableWeightAndRepeatsInTheHistoryAndTheDailyFigures) {
  auto first = parcel();
  auto second = parcel();
  auto rules = fixture::Http(st_.port(), "POST", "/api/parcelrules/", R"({"volumetricdivisor":4000,"repeatwindow":0})");
  ASSERT_EQ(rules.status, 200u) << rules.body;
  auto third = parcel();

  auto record = [&](std::int64_t id) {
    auto r = fixture::Http(st_.port(), "GET", "/api/mesure/" + std::to_string(id));
    return boost::json::parse(r.body).as_array().at(0).as_object();
  };
  // 6000 cm³ over 5000, then over 4000: the divisor in force when each was stored.
  EXPECT_EQ(record(first).at("volumetricweight"), 1200);
  EXPECT_EQ(record(first).at("billableweight"), 1500);
  EXPECT_FALSE(record(first).contains("repeatof"));
  EXPECT_EQ(record(second).at("repeatof"), first);
  EXPECT_EQ(record(third).at("volumetricweight"), 1500);
  EXPECT_FALSE(record(third).contains("repeatof")) << "the window is off";

  auto repeats = boost::json::parse(fixture::Http(st_.port(), "GET", "/api/mesure?repeats=1").body).as_array();
  ASSERT_EQ(repeats.size(), 1u);
  EXPECT_EQ(repeats.at(0).at("id"), second);

  auto daily = boost::json::parse(fixture::Http(st_.port(), "GET", "/api/stats/daily").body).as_array();
  ASSERT_EQ(daily.size(), 1u);
  EXPECT_EQ(daily.at(0).at("billableweight"), 4500);
}

}  // namespace
