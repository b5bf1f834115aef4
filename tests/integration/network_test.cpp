// The stored network mode against the real binary: GET and POST /api/network/.

#include "fixture.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using fixture::Http;
using fixture::Station;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// GoogleTest builds a new fixture object for each test, so each test has a station of its own and
// can count ids from the first-run record, 1.
class NetworkMode : public ::testing::Test {
 protected:
  // A failed ASSERT in SetUp makes GoogleTest skip the test body, so no request goes to a station
  // that did not come up.
  void SetUp() override {
    ASSERT_TRUE(st_.Start()) << st_.Log();
    ASSERT_TRUE(st_.WaitForLog("Back version:"));
  }
  fixture::Reply get() { return Http(st_.port(), "GET", "/api/network/"); }
  fixture::Reply post(std::string_view body) { return Http(st_.port(), "POST", "/api/network/", body); }
  // Reads the table behind the server's back, over a connection opened anew for each call, so it
  // sees what was really stored and not what the API reports. The ascending order lets ElementsAre
  // check the ids as an exact list.
  std::vector<std::int64_t> ids() {
    SQLite::Database db(st_.Path("station.db").string());
    SQLite::Statement q(db, "SELECT id FROM networks ORDER BY id");
    std::vector<std::int64_t> out;
    while (q.executeStep()) out.push_back(q.getColumn(0).getInt64());
    return out;
  }
  Station st_;
};

// Compared with the whole body as text, so the order of the keys and the misspelt names are part
// of what is checked.
constexpr std::string_view kFirstRun =
    R"({"ID":1,"DHCP":true,"SPOT":false,"WIFISSID":"test-ssid","WIFIPASSWD":"********",)"
    R"("IPADRESS":"192.168.1.1","IPMASK":"255.255.255.0","IPGATEWAY":"192.168.1.255","DNSSERVER1":"192.168.1.1",)"
    R"("DNSSERVER2":"192.168.1.2"})";

// An Ethernet record with fixed addresses, keys in lower case as some front ends send them.
std::string ethernet(std::string_view extra = "") {
  // The extra text lands just before the closing brace, so it must bring its own leading comma. It
  // may repeat a key in upper case: the refused addresses below are sent that way, and the later
  // value is the one that counts.
  return R"({"ethernet":true,"dhcp":false,"wifissid":"n","wifipasswd":"p","ipadress":"192.168.1.50",)"
         R"("ipmask":"255.255.255.0","ipgateway":"192.168.1.1","dnsserver1":"8.8.8.8","dnsserver2":"8.8.4.4")" +
         std::string(extra) + "}";
}

TEST_F(NetworkMode, FreshStationAnswersTheFirstRunRecord) {
  auto r = get();
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r.body, kFirstRun);
  // Upper case and a missing final slash must reach the same route.
  EXPECT_EQ(Http(st_.port(), "GET", "/API/NETWORK").body, kFirstRun);
}

TEST_F(NetworkMode, SavesKeepTheTwoNewestRecords) {
  auto r = post(ethernet());
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body,
            R"({"ID":2,"DHCP":false,"ethernet":true,"SPOT":false,"WIFISSID":"n","WIFIPASSWD":"********",)"
            R"("IPADRESS":"192.168.1.50","IPMASK":"255.255.255.0","IPGATEWAY":"192.168.1.1","DNSSERVER1":"8.8.8.8",)"
            R"("DNSSERVER2":"8.8.4.4"})");
  EXPECT_THAT(ids(), ElementsAre(1, 2));
  EXPECT_EQ(get().body, r.body);

  r = post(R"({"wificlient":true,"DHCP":true,"IPADRESS":"0.0.0.0","IPMASK":"0.0.0.0","IPGATEWAY":"0.0.0.0",)"
           R"("DNSSERVER1":"1.1.1.1","DNSSERVER2":"1.0.0.1"})");
  EXPECT_EQ(r.status, 200u);
  EXPECT_THAT(r.body, HasSubstr(R"({"ID":3,"DHCP":true,"wificlient":true,"SPOT":false,)"));
  EXPECT_THAT(ids(), ElementsAre(2, 3));

  // A mode sent as false does not count as chosen, so ethernet is still the only one and the body
  // is accepted.
  r = post(ethernet(R"(,"SPOT":false)"));
  EXPECT_THAT(r.body, HasSubstr(R"("ID":4,)"));
  EXPECT_THAT(ids(), ElementsAre(3, 4));
  EXPECT_THAT(st_.Log(), HasSubstr("Network (amount : check) -  2 : 1"));
}

TEST_F(NetworkMode, ThePassPhraseIsWriteOnly) {
  ASSERT_EQ(post(ethernet()).status, 200u);
  // A client that read the record back sends the mask: the stored phrase stays.
  std::string readBack = ethernet();
  // 16 is the length of "wifipasswd":"p" with its quotes: 12 for the key, 1 for the colon and 3
  // for the value.
  readBack.replace(readBack.find(R"("wifipasswd":"p")"), 16, R"("wifipasswd":"********")");
  auto r = post(readBack);
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_THAT(r.body, HasSubstr(R"("WIFIPASSWD":"********")"));
  // The API shows only the mask, so the phrase is read from the newest row. That row was added by
  // the second save, which shows that the phrase was carried over from the record before it.
  SQLite::Database db(st_.Path("station.db").string());
  EXPECT_EQ(db.execAndGet("SELECT wif_ip_asswd FROM networks ORDER BY id DESC LIMIT 1").getString(), "p");

  // None stored: the reply shows none.
  std::string none = ethernet();
  none.replace(none.find(R"("wifipasswd":"p")"), 16, R"("wifipasswd":"")");
  ASSERT_EQ(post(none).status, 200u);
  EXPECT_THAT(get().body, HasSubstr(R"("WIFIPASSWD":"")"));
}

TEST_F(NetworkMode, RefusedBodiesLeaveTheTableAsItWas) {
  // An empty reply means that the exact text is not fixed: only its opening is compared, since the
  // rest describes a parsing error.
  struct Case {
    std::string what, body, reply;
  } cases[] = {
      {"two modes", ethernet(R"(,"wificlient":true)"),
       R"({"error_field_name":["You should setup the mode: ehternet, wificlient or hotspot"]})"},
      {"no mode", R"({"dhcp":true})",
       R"({"error_field_name":["You should setup the mode: ehternet, wificlient or hotspot"]})"},
      {"hotspot with DHCP and no addresses", R"({"dhcp":true,"spot":true})",
       R"({"error_field_name":["Dns servser address is incorrect"]})"},
      {"address out of range", ethernet(R"(,"IPADRESS":"192.168.1.300")"),
       R"({"error_field_name":["IP address is incorrect"]})"},
      {"gateway", ethernet(R"(,"IPGATEWAY":"192.168.1")"), R"({"error_field_name":["Getaway adress is incorrect"]})"},
      {"mask", ethernet(R"(,"IPMASK":"")"), R"({"error_field_name":["Mask is incorrect"]})"},
      {"not JSON", "{", ""},
      {"wrong kind", R"({"ethernet":"yes"})", ""},
  };
  // The cases share one station. A body that was stored by mistake would change the ids and so
  // fail the cases after it as well.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = post(c.body);
    EXPECT_EQ(r.status, 500u);
    if (c.reply.empty()) {
      EXPECT_THAT(r.body, ::testing::StartsWith(R"({"error_field_name":[)"));
    } else {
      EXPECT_EQ(r.body, c.reply);
    }
    EXPECT_THAT(ids(), ElementsAre(1));
  }
}

TEST_F(NetworkMode, ARepeatedIdFailsAtTheInsertWithTheDatabasesText) {
  // An ID that is free is kept as sent.
  auto r = post(ethernet(R"(,"ID":9)"));
  EXPECT_EQ(r.status, 200u);
  EXPECT_THAT(r.body, HasSubstr(R"({"ID":9,)"));
  EXPECT_THAT(ids(), ElementsAre(1, 9));

  r = post(ethernet(R"(,"ID":9)"));
  EXPECT_EQ(r.status, 500u);
  // The database's message comes back as bare text, without the error_field_name wrapping that the
  // refused bodies get.
  EXPECT_EQ(r.body, "UNIQUE constraint failed: networks.id");
  // The oldest had already made room for it.
  EXPECT_THAT(ids(), ElementsAre(9));
  // Record 9 is still there, so a read finds something to answer with, unlike on an empty table.
  EXPECT_EQ(get().status, 200u);
}

TEST_F(NetworkMode, EmptyTableIsAnError) {
  {
    // SQLiteCpp opens read-only unless told otherwise, hence the flag. The inner block closes this
    // connection before the request is made.
    SQLite::Database db(st_.Path("station.db").string(), SQLite::OPEN_READWRITE);
    db.exec("DELETE FROM networks");
  }
  auto r = get();
  EXPECT_EQ(r.status, 500u);
  EXPECT_EQ(r.body, R"({"error_field_name":["record not found"]})");
}

}  // namespace
