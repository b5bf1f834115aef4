// What a client, the ERP or a neighbour on the station's folders may send that
// must not reach further than it should: texts of any length, a redirect of the
// ERP to another server, links planted at the core's exchange files.

#include "erpserver.h"
#include "fixture.h"
#include "testcore.h"

#include <SQLiteCpp/Database.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace std::chrono_literals;
using fixture::Http;
using fixture::Station;
using ::testing::HasSubstr;

// Opens the station's database afresh on every call, read-only by SQLiteCpp's default, so it
// counts what the running station has committed. The table name is joined into the SQL text
// because SQLite cannot bind one as a parameter, so pass only fixed names.
long long count(const Station& st, const std::string& table) {
  SQLite::Database db(st.Path("station.db").string());
  return db.execAndGet("SELECT count(*) FROM " + table).getInt64();
}

// The cases share one station, and each one is refused on its own field. No record 1 is made for
// the PUT case: the error it expects is about the text, not about the record.
TEST(Inputs, TextsLongerThanTheStationKeepsAreRefusedAndNothingIsStored) {
  Station st;
  ASSERT_TRUE(st.Start()) << st.Log();
  const std::string longText(2000, 'x');
  // A raw string ends at its first closing bracket and quote, so every body is joined from three
  // pieces that leave the JSON quotes standing around the long text. The barcodes have 300 digits,
  // the other texts 2000 characters.
  struct Case {
    const char* name;
    const char* method;
    const char* target;
    std::string body;
    const char* table;
    const char* field;
  } cases[] = {
      {"barcode", "POST", "/api/mesure", R"({"barcode":")" + std::string(300, '9') + R"("})", "mesures",
       "Mesure.barcode"},
      {"state", "POST", "/api/mesure", R"({"barcode":"1","state":")" + longText + R"("})", "mesures", "Mesure.state"},
      {"edited barcode", "PUT", "/api/mesure/1", R"({"id":1,"barcode":")" + std::string(300, '9') + R"("})", "mesures",
       "Mesure.barcode"},
      {"ERP user", "POST", "/api/integration/", R"({"User":")" + longText + R"("})", "soap_auth_data",
       "SOAPAuthData.User"},
      {"language", "POST", "/api/configuration/", R"({"SystemLanguage":")" + longText + R"("})", "configurations",
       "Configuration.SystemLanguage"},
      {"network name", "POST", "/api/network/", R"({"ethernet":true,"WIFISSID":")" + longText + R"("})", "networks",
       "Network.WIFISSID"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compared with itself rather than with zero, so the check holds whatever rows the table
    // starts with.
    auto before = count(st, c.table);
    auto r = Http(st.port(), c.method, c.target, c.body);
    EXPECT_EQ(r.status, 500u);
    EXPECT_THAT(r.body, HasSubstr(R"({"error_field_name":["json: text of )"));
    EXPECT_THAT(r.body, HasSubstr(c.field));
    EXPECT_EQ(count(st, c.table), before);
  }
}

TEST(Inputs, TheErpCannotRedirectAPostToAnotherServer) {
  erpserver::Server elsewhere;
  erpserver::Server erp;
  // A 307 asks the client to repeat the same method with the same body, so a client that followed
  // it would hand the whole SOAP message to the second server, where Requests() would show it.
  erp.Answer(
      {.status = 307, .reason = "Temporary Redirect", .body = "", .headers = "Location: " + elsewhere.Url() + "\r\n"});
  Station st;
  // The address is changed in the settings text before Start. The check for npos matters because
  // replace throws when it is given that position.
  auto at = st.appConfig.find("http://127.0.0.1:9/ws");
  ASSERT_NE(at, std::string::npos);
  st.appConfig.replace(at, std::string_view("http://127.0.0.1:9/ws").size(), erp.Url());
  ASSERT_TRUE(st.Start()) << st.Log();
  ASSERT_TRUE(st.SetScannerInUse(false));
  ASSERT_TRUE(st.WaitForLog("WS: Waiting for Core to start"));
  st.WriteFile("core/photo.png", fixture::TestCore::Photo());
  st.WriteFile("core/.automesure.tmp", R"({"X":100,"Y":300,"Z":200,"W":1500})");
  // The reading is written under another name and renamed into place, which is atomic within one
  // file system, so the station cannot meet half a file. The photo is put there first, ready for
  // when the reading appears.
  std::filesystem::rename(st.Path("core/.automesure.tmp"), st.Path("core/automesure.json"));

  ASSERT_TRUE(fixture::Eventually([&] { return !erp.Requests().empty(); }, 20s)) << st.Log();
  // The second server being empty proves something only once the redirect has been dealt with, so
  // the log is awaited before that check.
  ASSERT_TRUE(st.WaitForLog("another server", 10s)) << st.Log();
  EXPECT_TRUE(st.WaitForLog(R"("deliveredto1c":"ERR")", 10s)) << st.Log();
  EXPECT_TRUE(elsewhere.Requests().empty()) << "the SOAP body and its password stay with the ERP";
}

TEST(Inputs, LinksPlantedAtTheExchangeFilesAreNotFollowed) {
  Station st;
  ASSERT_TRUE(st.Start()) << st.Log();
  // A reading planted as a link: not taken, and its target neither read nor removed.
  st.WriteFile("outside.json", R"({"X":100,"Y":300,"Z":200,"W":1500})");
  std::filesystem::create_symlink(st.Path("outside.json"), st.Path("core/automesure.json"));
  // A link at the request's temporary name: the request still goes out whole,
  // and the file it pointed at is untouched.
  st.WriteFile("victim", "keep");
  std::filesystem::create_symlink(st.Path("victim"), st.Path("core/.temp"));

  // This test sets up no TestCore to answer, so the status is only printed on a failure, not
  // asserted.
  auto r = Http(st.port(), "GET", "/api/calibrationtrigger");
  EXPECT_EQ(st.ReadFile("victim"), "keep");
  EXPECT_EQ(st.ReadFile("core/request.json"), R"({"COMMAND":"CALIBRATE"})") << r.status << " " << r.body;
  // An absence cannot be waited for, so the station gets a second in which it could wrongly take
  // the planted reading.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(count(st, "mesures"), 0);
  EXPECT_TRUE(std::filesystem::exists(st.Path("outside.json")));
  // is_symlink looks at the link itself, where exists would follow it to the target.
  EXPECT_TRUE(std::filesystem::is_symlink(st.Path("core/automesure.json")));
}

}  // namespace
