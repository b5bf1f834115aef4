// Version, update and reset through the real binary, with releases from a
// loopback file server, their manifests signed by keys made here.

#include "fileserver.h"
#include "fixture.h"
#include "release.h"
#include "signingkey.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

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
// With versioned, the station runs the program built as version VERSIONED_TEXT.
void prepare(Station& st, const std::string& url, const std::string& key, bool versioned = false) {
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
  if (versioned) {
    fs::remove(st.Path("apiserver"));
    fs::create_symlink(VERSIONED_BINARY, st.Path("apiserver"));
  }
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

// The update is handed to measureupdate about three seconds after the reply,
// so no sooner than that after asked, a moment before the request.
void expectHandOver(const Station& st, std::chrono::steady_clock::time_point asked) {
  ASSERT_TRUE(fixture::Eventually([&] { return serviceCalls(st).size() == 3; }, 10s));
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 2500ms);
  EXPECT_EQ(serviceCalls(st).back(), "systemctl restart mesureupdate");
}

TEST(Update, VersionReplyCarriesTheBuildVersion) {
  Station st;
  ASSERT_TRUE(st.Start()) << st.Log();
  for (auto method : {"GET", "HEAD"}) {
    auto r = fixture::Http(st.port(), method, "/api/update/");
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8");
    if (std::string_view(method) == "GET") {
      EXPECT_EQ(r.body,
                std::string(R"({"BackendVersion":")") + APISERVER_VERSION_TEXT + R"(","CoreVersion":"Unknown"})");
    }
  }
}

TEST(Update, GoodUpdatePlacesBothFilesRestartsTheCoreAndHandsOver) {
  KeyPair keys;
  FileServer server;
  const std::string package(200000, 'p');
  fixture::Publish(server, keys, "1.5.0", package, "new core");
  Station st;
  prepare(st, server.Url(), keys.Hex());
  ASSERT_TRUE(st.Start()) << st.Log();
  // The notifier logs its start after the port opens; on a slow build those
  // lines would fall among the update's, whose order this test reads.
  ASSERT_TRUE(st.WaitForLog("WS: Waiting for Core to start")) << st.Log();

  // Taken before the request: the hand-over comes three seconds after the
  // reply, so it is at least that long after this moment, however late the
  // reply reaches the test.
  auto asked = std::chrono::steady_clock::now();
  auto r = fixture::Http(st.port(), "POST", "/api/update/", "ignored");
  EXPECT_EQ(r.status, 200u) << r.body << st.Log();
  EXPECT_EQ(r.body, "Update was sucsessfully installed");
  EXPECT_EQ(st.ReadFile("update.tar"), package);
  EXPECT_EQ(modeOf(st.Path("update.tar")), 0640u);
  EXPECT_EQ(st.ReadFile("core"), "new core");
  EXPECT_EQ(modeOf(st.Path("core")), 0755u);
  EXPECT_TRUE(leftovers(st).empty());
  EXPECT_EQ(serviceCalls(st), (std::vector<std::string>{"systemctl stop core", "systemctl start core"}));
  EXPECT_EQ(server.Requests(),
            (std::vector<std::string>{"/manifest.json", "/manifest.json.sig", "/update.tar", "/core"}));
  expectHandOver(st, asked);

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

// Every refusal before the core is touched: the core keeps running (systemctl
// is never called), the earlier files stay, nothing temporary is left.
TEST(Update, RefusedReleasesLeaveTheEarlierFilesAndTheCoreRunning) {
  KeyPair keys, stranger;
  const std::string package = "new package";
  const std::string core = "new core!!!";  // as long as the package
  struct Case {
    const char* name;
    std::function<void(FileServer&)> serve;  // on top of a good release 1.5.0
    std::string error;
    bool withKey = true;
  } cases[] = {
      // The core with a signature of its own bytes, served as the package.
      {"signed core as update.tar",
       [&](FileServer& s) {
         s.Put("/update.tar", {200, core});
         s.Put("/update.tar.sig", {200, keys.Sign(core)});
       },
       "update.tar does not match its SHA-256 in the manifest"},
      // Only the signed files of the old scheme, no manifest.
      {"no manifest",
       [&](FileServer& s) {
         s.Put("/manifest.json", {404, "404 page not found\n"});
         s.Put("/core.sig", {200, keys.Sign(core)});
         s.Put("/update.tar.sig", {200, keys.Sign(package)});
       },
       "/manifest.json\\\": status 404"},
      {"manifest of another key",
       [&](FileServer& s) {
         fixture::PutManifest(s, stranger, fixture::ManifestText("1.5.0", {{"update.tar", package}, {"core", core}}));
       },
       "manifest.json: signature does not verify"},
      {"missing key", [](FileServer&) {}, "update public key is not set", false},
      // 300 MB would have been written before: now reading stops at the entry's size.
      {"package larger than its entry",
       [&](FileServer& s) {
         s.Put("/update.tar", {200, package + std::string(8 << 20, 'x')});
       },
       "update.tar is larger than its 11 bytes in the manifest"},
      {"no room for the release",
       [&](FileServer& s) {
         fixture::PutManifest(
             s, keys,
             fixture::ManifestText("1.5.0", {{.name = "update.tar", .bytes = package, .size = std::int64_t{1} << 60},
                                             {.name = "core", .bytes = core}}));
       },
       "not enough free space in "},
      // The package arrives, the core does not: the core was never stopped.
      {"core fails to arrive",
       [&](FileServer& s) {
         s.Put("/core", {500, core});
       },
       "/core\\\": status 500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileServer server;
    fixture::Publish(server, keys, "1.5.0", package, core);
    c.serve(server);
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

// A station of version 1.4.0 takes only a newer release, compared as numbers.
TEST(Update, AnOlderOrTheSameReleaseIsRefused) {
  KeyPair keys;
  struct Case {
    const char* version;
    unsigned status;
  } cases[] = {{"1.4.0", 500}, {"1.3.12", 500}, {"1.10.0", 200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    FileServer server;
    fixture::Publish(server, keys, c.version, "new package", "new core");
    Station st;
    prepare(st, server.Url(), keys.Hex(), true);
    ASSERT_TRUE(st.Start()) << st.Log();
    ASSERT_THAT(fixture::Http(st.port(), "GET", "/api/update/").body, HasSubstr(VERSIONED_TEXT));
    auto r = fixture::Http(st.port(), "POST", "/api/update/");
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.status == 200) {
      EXPECT_EQ(st.ReadFile("core"), "new core");
      continue;
    }
    EXPECT_THAT(r.body, HasSubstr(std::string("release ") + c.version + " is not newer than the installed version " +
                                  VERSIONED_TEXT));
    EXPECT_EQ(server.Requests(), (std::vector<std::string>{"/manifest.json", "/manifest.json.sig"}));
    EXPECT_EQ(st.ReadFile("core"), "old core");
    EXPECT_TRUE(serviceCalls(st).empty());
  }
}

// Once the core is stopped, any failure starts it again and hands nothing over.
TEST(Update, FailureAfterTheStopStartsTheCoreAgain) {
  KeyPair keys;
  struct Case {
    const char* name;
    bool coreIsAFolder;  // the rename over it fails
    int stopStatus;
    std::string error;
  } cases[] = {
      {"placing fails", true, 0, "rename "},
      {"stop fails", false, 1, "exit status 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileServer server;
    fixture::Publish(server, keys, "1.5.0", "new package", "new core");
    Station st;
    prepare(st, server.Url(), keys.Hex());
    if (c.coreIsAFolder) {
      fs::remove(st.Path("core"));
      st.WriteFile("core/busy", "x");
    }
    st.Fake("systemctl", "stop", "", c.stopStatus);
    ASSERT_TRUE(st.Start()) << st.Log();

    auto r = fixture::Http(st.port(), "POST", "/api/update/");
    EXPECT_EQ(r.status, 500u);
    EXPECT_THAT(r.body, HasSubstr(c.error));
    EXPECT_TRUE(leftovers(st).empty());
    EXPECT_EQ(serviceCalls(st), (std::vector<std::string>{"systemctl stop core", "systemctl start core"}));
    std::this_thread::sleep_for(4s);
    EXPECT_EQ(serviceCalls(st).size(), 2u) << "mesureupdate is not restarted";
  }
}

TEST(Update, FailingStartOfTheCoreIsReported) {
  KeyPair keys;
  FileServer server;
  fixture::Publish(server, keys, "1.5.0", "new package", "new core");
  Station st;
  prepare(st, server.Url(), keys.Hex());
  st.Fake("systemctl", "start", "", 1);
  ASSERT_TRUE(st.Start()) << st.Log();

  auto r = fixture::Http(st.port(), "POST", "/api/update/");
  EXPECT_EQ(r.status, 500u);
  EXPECT_EQ(r.body, R"({"error_field_name":["exit status 1"]})");
  EXPECT_EQ(st.ReadFile("core"), "new core");
  EXPECT_EQ(serviceCalls(st), (std::vector<std::string>{"systemctl stop core", "systemctl start core"}));
}

// Runs a program to its end; its exit status, standard output in out.
int run(const std::vector<std::string>& args, std::string& out) {
  std::string path = (fs::temp_directory_path() / ("run-" + std::to_string(::getpid()) + ".out")).string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int status = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) ::waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  out = s.str();
  fs::remove(path);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The maker's own tool: a release signed with it is what a station accepts.
TEST(Update, AReleaseSignedWithTheMakersScriptIsInstalled) {
  Station st;
  fs::path release = st.Path("release");
  fs::create_directories(release / "in");
  std::ofstream(release / "in" / "apiserver.tar") << std::string(100000, 'p');
  std::ofstream(release / "in" / "core-arm64") << "signed core";
  std::string out;
  ASSERT_EQ(run({SIGN_RELEASE, "--new-key", (release / "key.pem").string()}, out), 0);
  ASSERT_EQ(run({SIGN_RELEASE, "--public-key", (release / "key.pem").string()}, out), 0);
  const std::string publicKey = out.substr(0, out.find('\n'));
  ASSERT_EQ(publicKey.size(), 64u) << out;
  ASSERT_EQ(run({SIGN_RELEASE, "-o", release.string(), (release / "key.pem").string(), "1.5.0",
                 (release / "in" / "apiserver.tar").string(), (release / "in" / "core-arm64").string()},
                out),
            0);

  FileServer server;
  auto file = [&](const char* name) {
    std::ifstream in(release / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  server.Put("/manifest.json", {200, file("manifest.json")});
  server.Put("/manifest.json.sig", {200, file("manifest.json.sig")});
  server.Put("/update.tar", {200, file("in/apiserver.tar")});
  server.Put("/core", {200, file("in/core-arm64")});
  prepare(st, server.Url(), publicKey);
  ASSERT_TRUE(st.Start()) << st.Log();
  auto r = fixture::Http(st.port(), "POST", "/api/update/");
  EXPECT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(st.ReadFile("core"), "signed core");
  EXPECT_EQ(st.ReadFile("update.tar"), std::string(100000, 'p'));

  // The script refuses what a station could not compare.
  EXPECT_NE(run({SIGN_RELEASE, (release / "key.pem").string(), "1.5.0-rc1", (release / "in" / "apiserver.tar").string(),
                 (release / "in" / "core-arm64").string()},
                out),
            0);
}

TEST(Update, ResetRestartsMeasurefail) {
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
    if (c.status != 0) {
      EXPECT_THAT(st.Log(), HasSubstr("Unable to read file  : exit status 1"));
    }
  }
}

}  // namespace
