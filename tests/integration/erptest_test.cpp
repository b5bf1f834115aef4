// The ERP page's connection test and the ERP address through the real binary:
// stored credentials reach no server but the stored one, a password written
// inside the address is never shown, and a test that hangs holds one handler
// thread at most.

#include "erpserver.h"
#include "fixture.h"

#include <SQLiteCpp/Database.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <boost/json.hpp>

#include <future>
#include <map>
#include <vector>

namespace {

using fixture::Http;
using fixture::Station;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

std::string basic(std::string_view userPass) {
  std::string encoded(sodium_base64_ENCODED_LEN(userPass.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(userPass.data()),
                    userPass.size(), sodium_base64_VARIANT_ORIGINAL);
  encoded.resize(encoded.find('\0'));
  return "Basic " + encoded;
}

TEST(ErpConnectionTest, TheStoredPasswordGoesOnlyToTheStoredServer) {
  erpserver::Server stored;
  erpserver::Server foreign;
  Station st;
  ASSERT_TRUE(st.Start()) << st.Log();
  ASSERT_EQ(Http(st.port(), "POST", "/api/integration/",
                 R"({"Url":")" + stored.Url() + R"(","User":"station","Pass":"s3cret"})")
                .status,
            200u);
  const std::string storedAuth = basic("station:s3cret");
  // clang-format off
  struct Case { std::string what, body; const erpserver::Server& reached; std::string authorization; } cases[] = {
    {"the stored settings",                "",                                                                     stored,  storedAuth},
    {"the stored server, masked password", R"({"Url":")" + stored.Url("/other") + R"(","Pass":"********"})",         stored,  storedAuth},
    {"another server, masked password",    R"({"Url":")" + foreign.Url() + R"(","User":"station","Pass":"********"})", foreign, basic("station:")},
    {"another server, no credentials",     R"({"Url":")" + foreign.Url() + R"("})",                                  foreign, ""},
    {"another server, its own",            R"({"Url":")" + foreign.Url() + R"(","User":"me","Pass":"mine"})",       foreign, basic("me:mine")},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::size_t before = c.reached.Requests().size();
    auto r = Http(st.port(), "POST", "/api/integration/test", c.body);
    ASSERT_EQ(r.status, 200u) << r.body;
    auto requests = c.reached.Requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().Header("Authorization"), c.authorization);
  }
  for (const auto& request : foreign.Requests()) EXPECT_NE(request.Header("Authorization"), storedAuth);

  // Each test is in the audit trail with what it tried.
  auto changes = boost::json::parse(Http(st.port(), "GET", "/api/changes").body).as_array();
  std::size_t tests = 0;
  for (const auto& row : changes)
    if (row.at("route") == "/api/integration/test") ++tests;
  EXPECT_EQ(tests, std::size(cases));
}

TEST(ErpConnectionTest, ATestThatHangsHoldsOneThreadAndTheRestIsAnsweredAtOnce) {
  erpserver::Server erp;
  erp.Answer({.delay = 60s});
  Station st;
  ASSERT_TRUE(st.Start()) << st.Log();
  const std::string body = R"({"Url":")" + erp.Url() + R"("})";
  std::vector<std::future<fixture::Reply>> tests;
  for (int i = 0; i < 16; ++i)
    tests.push_back(
        std::async(std::launch::async, [&] { return Http(st.port(), "POST", "/api/integration/test", body); }));
  ASSERT_TRUE(erp.WaitRequests(1));
  // The API goes on while the test waits on the server.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Http(st.port(), "GET", "/api/mesure").status, 200u);
  // Fifteen were turned away at once; the one that waited gives up in time.
  std::map<unsigned, int> statuses;
  for (auto& t : tests) ++statuses[t.get().status];
  EXPECT_EQ(statuses, (std::map<unsigned, int>{{200u, 1}, {503u, 15}}));
  EXPECT_EQ(erp.Requests().size(), 1u);
}

TEST(ErpAddress, APasswordInsideTheAddressIsNeverShown) {
  Station st;
  ASSERT_TRUE(st.Start()) << st.Log();
  const std::string address = "http://erp:t0ps3cret@127.0.0.1:9/ws/measure";
  auto saved = Http(st.port(), "POST", "/api/integration/", R"({"Url":")" + address + R"(","User":"u"})");
  ASSERT_EQ(saved.status, 200u) << saved.body;
  const std::string masked = "http://erp:********@127.0.0.1:9/ws/measure";
  auto shown = boost::json::parse(Http(st.port(), "GET", "/api/integration/").body).as_object();
  EXPECT_EQ(shown.at("Url").as_string(), masked);
  // Written back as shown, the stored address stays.
  ASSERT_EQ(Http(st.port(), "POST", "/api/integration/", R"({"Url":")" + masked + R"(","User":"v"})").status, 200u);
  {
    SQLite::Database db(st.Path("station.db").string());
    EXPECT_EQ(db.execAndGet("SELECT `url` FROM `soap_auth_data`").getString(), address);
  }
  auto tested = boost::json::parse(Http(st.port(), "POST", "/api/integration/test", "").body).as_object();
  EXPECT_EQ(tested.at("url").as_string(), masked);
  EXPECT_THAT(Http(st.port(), "GET", "/api/changes").body, Not(HasSubstr("t0ps3cret")));
  EXPECT_THAT(Http(st.port(), "GET", "/api/integration/").body, Not(HasSubstr("t0ps3cret")));
  EXPECT_THAT(st.Log(), Not(HasSubstr("t0ps3cret")));
  EXPECT_THAT(st.Log(), HasSubstr(masked));
}

}  // namespace
