// Version, update and reset through the real binary, with update files from a
// loopback file server signed by keys made here.

#include "fileserver.h"
#include "fixture.h"
#include "signingkey.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fixture::FileServer;
using fixture::KeyPair;
using fixture::Station;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The program runs from the station folder, so its "core" is placed there too;
// the core's exchange files move out of the way to a folder of their own.
void prepare(Station& st, const std::string& url, const std::string& key) {
  std::string config = st.DefaultAppConfig();
  for (auto at = config.find("/core/"); at != std::string::npos; at = config.find("/core/", at))
    config.replace(at, 6, "/exchange/");
  st.appConfig = config + "\n[update]\nUpdateServerURL = \"" + url + "\"\nUpdatePublicKey = \"" + key + "\"\n";
  fs::remove_all(st.Path("core"));
  fs::create_directories(st.Path("exchange"));
  st.WriteFile("core", "old core");
  fs::permissions(st.Path("core"), fs::perms(0755));
  st.WriteFile("update.tar", "old package");
  fs::permissions(st.Path("update.tar"), fs::perms(0640));
}

unsigned modeOf(const fs::path& p) {
  struct stat s {};
  ::stat(p.c_str(), &s);
  return s.st_mode & 07777;
}

// The systemctl calls after start-up's status query.
std::vector<std::string> serviceCalls(const Station& st) {
  std::vector<std::string> out;
  for (const auto& c : st.Calls())
    if (c.starts_with("systemctl ") && !c.starts_with("systemctl status")) out.push_back(c);
  return out;
}

// Names in the station folder that look like a temporary download.
std::vector<std::string> leftovers(const Station& st) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(st.dir()))
    if (e.path().filename().string().ends_with(".tmp")) out.push_back(e.path().filename().string());
  return out;
}

void serve(FileServer& server, const KeyPair& keys, const std::string& name, const std::string& body) {
  server.Put("/" + name, {200, body});
  server.Put("/" + name + ".sig", {200, keys.Sign(body)});
}

TEST(Update, VersionReplyCarriesTheBuildVersion) {
  Station st;
  ASSERT_TRUE(st.Start()) << st.Log();
  for (auto method : {"GET", "HEAD"}) {
    auto r = fixture::Http(st.port(), method, "/api/update/");
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8");
    if (std::string_view(method) == "GET")
      EXPECT_EQ(r.body,
                std::string(R"({"BackendVersion":")") + APISERVER_VERSION_TEXT + R"(","CoreVersion":"Unknown"})");
  }
}

TEST(Update, GoodUpdatePlacesBothFilesRestartsTheCoreAndHandsOver) {
  KeyPair keys;
  FileServer server;
  const std::string package(200000, 'p');
  serve(server, keys, "update.tar", package);
  serve(server, keys, "core", "new core");
  Station st;
  prepare(st, server.Url(), keys.Hex());
  ASSERT_TRUE(st.Start()) << st.Log();

  auto r = fixture::Http(st.port(), "POST", "/api/update/", "ignored");
  auto replied = std::chrono::steady_clock::now();
  EXPECT_EQ(r.status, 200u) << r.body << st.Log();
  EXPECT_EQ(r.body, "Update was sucsessfully installed");
  EXPECT_EQ(st.ReadFile("update.tar"), package);
  EXPECT_EQ(modeOf(st.Path("update.tar")), 0640u);
  EXPECT_EQ(st.ReadFile("core"), "new core");
  EXPECT_EQ(modeOf(st.Path("core")), 0755u);
  EXPECT_TRUE(leftovers(st).empty());
  EXPECT_EQ(serviceCalls(st), (std::vector<std::string>{"systemctl stop core", "systemctl start core"}));
  EXPECT_EQ(server.Requests(), (std::vector<std::string>{"/update.tar.sig", "/update.tar", "/core.sig", "/core"}));

  // The hand-over to mesureupdate follows the reply by about three seconds.
  ASSERT_TRUE(fixture::Eventually([&] { return serviceCalls(st).size() == 3; }, 10s));
  EXPECT_GE(std::chrono::steady_clock::now() - replied, 2500ms);
  EXPECT_EQ(serviceCalls(st).back(), "systemctl restart mesureupdate");

  // Before the first download: the three lines, then "update"; the core is stopped after it.
  std::string log = st.Log();
  const std::string rule(61, '-');
  std::size_t at = 0;
  for (const std::string& line :
       std::vector<std::string>{" " + rule + "\n", " Не определена версия бэка, будет использован стандартный путь\n",
                                " " + rule + "\n", " update\n", " systemctl stop core\n"}) {
    SCOPED_TRACE(line);
    auto found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << log;
    // Each is a line of its own, right after the previous one.
    if (at != 0) {
      EXPECT_GT(log.find('\n', at), found) << "not the next line";
    }
    at = found + line.size();
  }
}

TEST(Update, RefusedDownloadsLeaveTheEarlierFilesAndTheCoreAlone) {
  KeyPair keys, stranger;
  const std::string notFound = "404 page not found\n";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, FileServer::File>> files;
    bool withKey;
    std::string error;
  } cases[] = {
      {"error page",
       {{"/update.tar", {404, notFound}}, {"/update.tar.sig", {200, keys.Sign(notFound)}}},
       true,
       "/update.tar\\\": status 404"},
      {"bad signature",
       {{"/update.tar", {200, "package"}}, {"/update.tar.sig", {200, stranger.Sign("package")}}},
       true,
       "does not verify"},
      {"missing signature", {{"/update.tar", {200, "package"}}}, true, "/update.tar.sig\\\": status 404"},
      {"missing key",
       {{"/update.tar", {200, "package"}}, {"/update.tar.sig", {200, keys.Sign("package")}}},
       false,
       "update public key is not set"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileServer server;
    for (const auto& [path, file] : c.files) server.Put(path, file);
    Station st;
    prepare(st, server.Url(), c.withKey ? keys.Hex() : "");
    ASSERT_TRUE(st.Start()) << st.Log();
    auto r = fixture::Http(st.port(), "POST", "/api/update/");
    EXPECT_EQ(r.status, 500u);
    EXPECT_THAT(r.body, StartsWith(R"({"error_field_name":[")"));
    EXPECT_THAT(r.body, HasSubstr(c.error));
    EXPECT_EQ(st.ReadFile("update.tar"), "old package");
    EXPECT_EQ(st.ReadFile("core"), "old core");
    EXPECT_TRUE(leftovers(st).empty());
    EXPECT_TRUE(serviceCalls(st).empty()) << "the core is not touched";
    EXPECT_THAT(st.Log(), HasSubstr("Unable to read file  : "));
  }
}

TEST(Update, FailingCoreLeavesTheCoreStoppedAndNoHandOver) {
  KeyPair keys;
  FileServer server;
  serve(server, keys, "update.tar", "new package");
  server.Put("/core", {200, "new core"});
  server.Put("/core.sig", {200, keys.Sign("other core")});
  Station st;
  prepare(st, server.Url(), keys.Hex());
  ASSERT_TRUE(st.Start()) << st.Log();

  auto r = fixture::Http(st.port(), "POST", "/api/update/");
  EXPECT_EQ(r.status, 500u);
  EXPECT_THAT(r.body, HasSubstr("does not verify"));
  EXPECT_EQ(st.ReadFile("update.tar"), "new package");
  EXPECT_EQ(st.ReadFile("core"), "old core");
  std::this_thread::sleep_for(4s);
  EXPECT_EQ(serviceCalls(st), std::vector<std::string>{"systemctl stop core"});
}

TEST(Update, FailingStopOfTheCoreEndsTheUpdate) {
  KeyPair keys;
  FileServer server;
  serve(server, keys, "update.tar", "new package");
  serve(server, keys, "core", "new core");
  Station st;
  prepare(st, server.Url(), keys.Hex());
  st.Fake("systemctl", "stop", "", 1);
  ASSERT_TRUE(st.Start()) << st.Log();

  auto r = fixture::Http(st.port(), "POST", "/api/update/");
  EXPECT_EQ(r.status, 500u);
  EXPECT_EQ(r.body, R"({"error_field_name":["exit status 1"]})");
  EXPECT_EQ(st.ReadFile("core"), "old core");
  EXPECT_EQ(serviceCalls(st), std::vector<std::string>{"systemctl stop core"});
}

TEST(Update, ResetRestartsMesurefail) {
  struct Case {
    int status;
    unsigned reply;
    std::string body;
  } cases[] = {{0, 200, ""}, {1, 500, R"({"error_field_name":["exit status 1"]})"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    Station st;
    st.Fake("systemctl", "restart", "restarted\n", c.status);
    ASSERT_TRUE(st.Start()) << st.Log();
    auto r = fixture::Http(st.port(), "POST", "/api/reset/", "ignored");
    EXPECT_EQ(r.status, c.reply);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(serviceCalls(st), std::vector<std::string>{"systemctl restart mesurefail"});
    if (c.status != 0) EXPECT_THAT(st.Log(), HasSubstr("Unable to read file  : exit status 1"));
  }
}

}  // namespace
