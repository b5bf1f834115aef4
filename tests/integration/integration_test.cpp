// The ERP connection settings through the real binary, and the protection of
// the database file that holds the ERP password.

#include "fixture.h"

#include <SQLiteCpp/Database.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using fixture::Http;
using fixture::Station;
using ::testing::HasSubstr;
using ::testing::Not;

// The settings file's defaults of the test station, as a reply shows them: the
// password only as the mask.
constexpr std::string_view kDefaults =
    R"({"Url":"http://127.0.0.1:9/ws","User":"user","Pass":"********","Devurl":"http://example.invalid/ns"})";

// One stored record as the table holds it, with the password in clear where a reply shows the
// mask. The defaulted comparison covers all five fields, so whole vectors of rows can be compared
// and a failure in any column shows.
struct Row {
  long long id;
  std::string url, user, pass, devurl;
  bool operator==(const Row&) const = default;
};

// Reads the table directly, past the station's replies, because those mask the password and fill
// empty values from the defaults. The column numbers follow the order of the SELECT, and an empty
// table gives an empty vector.
std::vector<Row> rows(const Station& st) {
  SQLite::Database db(st.Path("station.db").string());
  SQLite::Statement q(db, "SELECT id, url, user, pass, devurl FROM soap_auth_data ORDER BY id");
  std::vector<Row> out;
  while (q.executeStep())
    out.push_back({q.getColumn(0).getInt64(), q.getColumn(1).getString(), q.getColumn(2).getString(),
                   q.getColumn(3).getString(), q.getColumn(4).getString()});
  return out;
}

class IntegrationSettings : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test's body from running, so the tests can count on a started
  // station.
  void SetUp() override { ASSERT_TRUE(st_.Start()) << st_.Log(); }
  fixture::Reply post(std::string_view body) { return Http(st_.port(), "POST", "/api/integration/", body); }
  Station st_;
};

// The empty table at the end shows that a GET answers from the settings file without writing those
// defaults into the database.
TEST_F(IntegrationSettings, GetShowsTheFilesDefaultsUntilSomethingIsStored) {
  auto r = Http(st_.port(), "GET", "/api/integration/");
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body, kDefaults);
  EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_TRUE(rows(st_).empty());
}

// The steps run in order on one station and build on each other: the third keeps the password "p2"
// that the second one stored.
TEST_F(IntegrationSettings, OneRecordIsCreatedThenUpdatedInPlace) {
  struct Step {
    const char* name;
    std::string body;
    std::string reply;
    Row stored;
  } steps[] = {
      {"first POST creates",
       R"({"Url":"https://erp.example/ws","User":"op","Pass":"p1","Devurl":"urn:x"})",
       R"({"Url":"https://erp.example/ws","User":"op","Pass":"********","Devurl":"urn:x"})",
       {1, "https://erp.example/ws", "op", "p1", "urn:x"}},
      {"keys in any case; unknown ones ignored",
       R"({"url":"http://10.0.0.5/ws","USER":"op2","pass":"p2","devURL":"urn:y","ID":9,"BasicAuth":"x"})",
       R"({"Url":"http://10.0.0.5/ws","User":"op2","Pass":"********","Devurl":"urn:y"})",
       {1, "http://10.0.0.5/ws", "op2", "p2", "urn:y"}},
      {"the mask read back keeps the stored password",
       R"({"Url":"http://10.0.0.5/ws","User":"op3","Pass":"********","Devurl":"urn:y"})",
       R"({"Url":"http://10.0.0.5/ws","User":"op3","Pass":"********","Devurl":"urn:y"})",
       {1, "http://10.0.0.5/ws", "op3", "p2", "urn:y"}},
      {"only User clears the others",
       R"({"User":"solo"})",
       R"({"Url":"http://127.0.0.1:9/ws","User":"solo","Pass":"********","Devurl":"http://example.invalid/ns"})",
       {1, "", "solo", "", ""}},
      {"an empty object stores four empty values", "{}", std::string(kDefaults), {1, "", "", "", ""}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    auto r = post(s.body);
    EXPECT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(r.body, s.reply);
    // Comparing with a vector of one row also proves that no second record was added and that the
    // id stays 1.
    EXPECT_EQ(rows(st_), std::vector<Row>{s.stored});
    // The path is asked here without its final slash, which must give the same reply as the POST
    // did.
    EXPECT_EQ(Http(st_.port(), "GET", "/api/integration").body, s.reply);
  }
}

TEST_F(IntegrationSettings, BadInputIsRefusedAndNothingStored) {
  // A known record is stored first, so a refused body that still overwrote or cleared something
  // would show as a difference from these rows.
  ASSERT_EQ(post(R"({"Url":"http://kept/ws","User":"kept"})").status, 200u);
  auto before = rows(st_);
  // An empty reply means that the exact text is not fixed for that case. When both addresses are
  // wrong, the two messages arrive in one string, parted by an escaped newline.
  struct Case {
    const char* name;
    std::string body;
    std::string reply;
  } cases[] = {
      {"Url without a scheme", R"({"Url":"erp.example/ws"})",
       R"({"error_field_name":["Key: 'SOAPAuthData.Url' Error:Field validation for 'Url' failed on the 'url' tag"]})"},
      {"Devurl without a scheme", R"({"Url":"http://ok/ws","Devurl":"just text"})",
       R"({"error_field_name":["Key: 'SOAPAuthData.Devurl' Error:Field validation for 'Devurl' failed on the 'url' tag"]})"},
      {"both", R"({"Url":"a b","Devurl":"c"})",
       R"({"error_field_name":["Key: 'SOAPAuthData.Url' Error:Field validation for 'Url' failed on the 'url' tag\n)"
       R"(Key: 'SOAPAuthData.Devurl' Error:Field validation for 'Devurl' failed on the 'url' tag"]})"},
      // The ERP client posts over HTTP(S) only; anything else is refused here, not at the first post.
      {"ftp Url", R"({"Url":"ftp://x/y"})",
       R"({"error_field_name":["Key: 'SOAPAuthData.Url' Error:Field validation for 'Url' failed on the 'http_url' tag"]})"},
      {"not JSON", "{", ""},
      {"empty body", "", ""},
      {"a number as user", R"({"User":5})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = post(c.body);
    EXPECT_EQ(r.status, 500u);
    if (!c.reply.empty()) {
      EXPECT_EQ(r.body, c.reply);
    }
    EXPECT_THAT(r.body, HasSubstr("{\"error_field_name\":["));
    EXPECT_EQ(rows(st_), before);
  }
}

// Both passwords, the stored and the refused one, begin with the same text, so one search covers
// the two paths.
TEST_F(IntegrationSettings, ThePasswordNeverReachesTheLog) {
  ASSERT_EQ(post(R"({"User":"op","Pass":"Pa55-w0rd-in-db"})").status, 200u);
  ASSERT_EQ(post(R"({"Url":"bad url","Pass":"Pa55-w0rd-refused"})").status, 500u);
  ASSERT_EQ(Http(st_.port(), "GET", "/api/integration/").status, 200u);
  // The log is read only after this line has appeared. Read earlier, it could lack the password
  // just because nothing was written yet.
  ASSERT_TRUE(st_.WaitForLog("new Pass=********"));
  std::string log = st_.Log() + st_.Stdout();
  EXPECT_THAT(log, Not(HasSubstr("Pa55-w0rd")));
  EXPECT_THAT(log, Not(HasSubstr("secret")));
  EXPECT_THAT(log, HasSubstr("------------------Получены новые данные-----------------"));
  EXPECT_THAT(log, HasSubstr("new User=op"));
}

TEST_F(IntegrationSettings, AClientsTextCannotForgeALogLine) {
  ASSERT_EQ(post(R"({"User":"op\n2026/01/01 00:00:00 Update was sucsessfully installed"})").status, 200u);
  // The body carries the JSON escape for a newline, which decodes to a real line break. The log
  // must show it as a backslash and an n, so the client's text stays on the line it belongs to.
  ASSERT_TRUE(st_.WaitForLog("new User=op\\n2026/01/01 00:00:00 Update was sucsessfully installed\n")) << st_.Log();
  EXPECT_THAT(st_.Log(), Not(HasSubstr("\n2026/01/01 00:00:00 Update")));
}

// Gives the permission bits without the file type. A file that cannot be examined gives 07777,
// which never equals the expected 0600, so a missing file fails the check instead of passing
// unseen.
mode_t modeOf(const std::filesystem::path& p) {
  struct stat s {};
  if (::stat(p.c_str(), &s) != 0) return 07777;
  return s.st_mode & 07777;
}

TEST(DatabaseFile, IsReadableByItsOwnerOnly) {
  Station st;
  ASSERT_TRUE(st.Start()) << st.Log();
  EXPECT_EQ(modeOf(st.Path("station.db")), 0600u) << "a new file";
  ASSERT_EQ(Http(st.port(), "POST", "/api/integration/", R"({"Pass":"x"})").status, 200u);
  // The write-ahead log holds the password too until it is folded back.
  for (const char* log : {"station.db-wal", "station.db-shm"}) EXPECT_EQ(modeOf(st.Path(log)), 0600u) << log;
  // The station is stopped before the modes are loosened, so it is the next start that meets them
  // and has to tighten them again.
  st.Stop();

  // A file left readable by an older version, with a journal beside it.
  std::filesystem::permissions(st.Path("station.db"), std::filesystem::perms(0644));
  // An empty journal gives SQLite nothing to roll back, so it is here for its mode alone.
  st.WriteFile("station.db-journal", "");
  std::filesystem::permissions(st.Path("station.db-journal"), std::filesystem::perms(0666));
  ASSERT_TRUE(st.Start()) << st.Log();
  EXPECT_EQ(modeOf(st.Path("station.db")), 0600u) << "an existing file";
  EXPECT_EQ(modeOf(st.Path("station.db-journal")), 0600u);
  auto r = Http(st.port(), "POST", "/api/integration/", R"({"Pass":"y"})");
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(modeOf(st.Path("station.db")), 0600u);
  // Still one row after the second save: the record from before the restart was found and updated,
  // not doubled.
  EXPECT_EQ(rows(st).size(), 1u);
}

}  // namespace
