#include "appupdate/download.h"

#include "appupdate/appupdate.h"

#include "../integration/fileserver.h"
#include "../integration/signingkey.h"
#include "models/version/version.h"
#include "settings/settings.h"
#include "webserver/handlers/update.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using fixture::FileServer;
using fixture::KeyPair;
using ::testing::HasSubstr;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "update-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  void Write(const std::string& name, const std::string& content, fs::perms mode) const {
    std::ofstream(path_ / name, std::ios::binary) << content;
    fs::permissions(path_ / name, mode);
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  unsigned Mode(const std::string& name) const {
    struct stat st {};
    ::stat((path_ / name).c_str(), &st);
    return st.st_mode & 07777;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(path_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  fs::path path_;
};

appupdate::DownloadOptions withKey(std::string key) {
  appupdate::DownloadOptions o;
  o.publicKey = std::move(key);
  return o;
}

TEST(DownloadUpdate, PlacesASignedFileKeepingTheModeItReplaces) {
  KeyPair keys;
  FileServer server;
  const std::string body(300000, 'c');  // several reads and writes
  server.Put("/core", {200, body});
  server.Put("/core.sig", {200, keys.Sign(body)});
  server.Put("/empty", {200, ""});
  server.Put("/empty.sig", {200, keys.Sign("")});

  struct Case {
    const char* name;
    std::optional<unsigned> before;  // mode of an earlier file
    unsigned after;
  } cases[] = {
      {"core", 0755, 0755},
      {"core", 0600, 0600},
      {"core", std::nullopt, 0666 & ~022u},  // a new file: 0666 less the umask
      {"empty", 0640, 0640},
  };
  mode_t oldMask = ::umask(022);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + (c.before ? std::to_string(*c.before) : "new"));
    TempDir dir;
    if (c.before) dir.Write(c.name, "old", fs::perms(*c.before));
    auto done = appupdate::downloadUpdate(c.name, server.Url() + c.name, dir.str(), withKey(keys.Hex()));
    ASSERT_TRUE(done) << done.error().text;
    EXPECT_EQ(dir.Read(c.name), std::string(c.name) == "core" ? body : "");
    EXPECT_EQ(dir.Mode(c.name), c.after);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{c.name}) << "no temporary file is left";
  }
  ::umask(oldMask);
}

TEST(DownloadUpdate, RefusesWhatTheMakerDidNotSignAndKeepsTheEarlierFile) {
  KeyPair keys, stranger;
  const std::string body = "new core";
  const std::string notFound = "404 page not found\n";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, FileServer::File>> files;
    std::string key;
    std::string error;
  } cases[] = {
      {"no key", {{"/core", {200, body}}, {"/core.sig", {200, keys.Sign(body)}}}, "", "update public key is not set"},
      {"short key",
       {{"/core", {200, body}}, {"/core.sig", {200, keys.Sign(body)}}},
       keys.Hex().substr(2),
       "update public key is not 64 hex digits"},
      {"key not hex",
       {{"/core", {200, body}}, {"/core.sig", {200, keys.Sign(body)}}},
       "zz" + keys.Hex().substr(2),
       "update public key is not 64 hex digits"},
      {"signature by another key",
       {{"/core", {200, body}}, {"/core.sig", {200, stranger.Sign(body)}}},
       keys.Hex(),
       "does not verify"},
      {"signature of other bytes",
       {{"/core", {200, body}}, {"/core.sig", {200, keys.Sign(body + "x")}}},
       keys.Hex(),
       "does not verify"},
      {"no signature", {{"/core", {200, body}}}, keys.Hex(), "/core.sig\": status 404"},
      {"short signature",
       {{"/core", {200, body}}, {"/core.sig", {200, keys.Sign(body).substr(1)}}},
       keys.Hex(),
       "is not 64 bytes"},
      {"long signature",
       {{"/core", {200, body}}, {"/core.sig", {200, keys.Sign(body) + "x"}}},
       keys.Hex(),
       "is not 64 bytes"},
      // An error page is refused for its status even where its bytes carry a good signature.
      {"error page", {{"/core", {404, notFound}}, {"/core.sig", {200, keys.Sign(notFound)}}}, keys.Hex(), "status 404"},
      {"server error", {{"/core", {500, body}}, {"/core.sig", {200, keys.Sign(body)}}}, keys.Hex(), "status 500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileServer server;
    for (const auto& [path, file] : c.files) server.Put(path, file);
    TempDir dir;
    dir.Write("core", "old core", fs::perms(0755));
    auto done = appupdate::downloadUpdate("core", server.Url() + "core", dir.str(), withKey(c.key));
    ASSERT_FALSE(done);
    EXPECT_THAT(done.error().text, HasSubstr(c.error));
    EXPECT_EQ(dir.Read("core"), "old core");
    EXPECT_EQ(dir.Mode("core"), 0755u);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"core"}) << "the temporary file is removed";
  }
}

TEST(DownloadUpdate, AStalledTransferFails) {
  KeyPair keys;
  FileServer server;
  const std::string body = "xx";  // one byte arrives, then nothing
  server.Put("/core", {200, body, true});
  server.Put("/core.sig", {200, keys.Sign(body)});
  TempDir dir;
  dir.Write("core", "old core", fs::perms(0755));
  auto options = withKey(keys.Hex());
  options.stallTimeout = std::chrono::seconds(1);
  auto done = appupdate::downloadUpdate("core", server.Url() + "core", dir.str(), options);
  ASSERT_FALSE(done);
  EXPECT_THAT(done.error().text, HasSubstr("no data within 1000 ms"));
  EXPECT_EQ(dir.Read("core"), "old core");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"core"});
}

TEST(DownloadUpdate, AnUnreachableServerOrAnotherSchemeFails) {
  KeyPair keys;
  TempDir dir;
  for (std::string url : {"http://127.0.0.1:1/core", "file:///etc/hostname", "ftp://127.0.0.1/core"}) {
    SCOPED_TRACE(url);
    auto done = appupdate::downloadUpdate("core", url, dir.str(), withKey(keys.Hex()));
    ASSERT_FALSE(done);
    EXPECT_THAT(done.error().text, HasSubstr("Get \"" + url + ".sig\": "));
    EXPECT_TRUE(dir.Names().empty());
  }
}

TEST(Update, WithoutAnUpdateServerNothingIsFetchedOrStopped) {
  settings::AppConfig.Update = {};
  TempDir dir;
  ::testing::internal::CaptureStderr();
  auto done = appupdate::Update(dir.str());
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text, "update server is not set");
  EXPECT_THAT(log, HasSubstr(" Не определена версия бэка, будет использован стандартный путь\n"));
  EXPECT_THAT(log, HasSubstr(" Unable to read file  : update server is not set\n"));
  EXPECT_THAT(log, ::testing::Not(HasSubstr("systemctl")));
  EXPECT_TRUE(dir.Names().empty());
}

TEST(GetVersion, ReportsTheBuildVersionAndAnUnknownCore) {
  for (std::string v : {"", "1.4.0"}) {
    SCOPED_TRACE(v);
    settings::BackVersion = v;
    webserver::Context c;
    handlers::GetVersion(c);
    EXPECT_EQ(c.status, 200u);
    EXPECT_EQ(c.reply, R"({"BackendVersion":")" + v + R"(","CoreVersion":"Unknown"})");
    EXPECT_TRUE(c.contentType.empty());
  }
  settings::BackVersion.clear();
}

}  // namespace
