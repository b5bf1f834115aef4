/*
 * Checks the update path from manifest text to staged files: parsing a manifest, comparing
 * versions, writing one staged file, and fetching a signed release from a FileServer. Most tests
 * are tables whose rows pair an input with an expected piece of error text, and SCOPED_TRACE names
 * the failing row. The FetchRelease refusals publish a good release first and then spoil one
 * thing, so the error can be traced to that change. Tests that touch the disk use a TempDir and
 * check which names are left in it, since staged files must vanish unless they are placed.
 */
#include "tasks/update/download.h"

#include "tasks/update/manifest.h"
#include "tasks/update/stagedfile.h"
#include "tasks/update/update.h"

#include "../integration/fileserver.h"
#include "../integration/release.h"
#include "../integration/signingkey.h"
#include "api/update.h"
#include "base/settings/settings.h"
#include "domain/version/version.h"

#include "base/settings/timings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

using namespace apiserver;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fixture::Entry;
using fixture::FileServer;
using fixture::KeyPair;
using ::testing::HasSubstr;
using update::ManifestFile;

// Owns a fresh directory and deletes it with all its content on destruction. Declare it before the
// staged files that live in it: locals are destroyed in reverse order, so those files are then
// cleaned up while the directory still exists.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer, not a
    // literal.
    std::string tmpl = (fs::temp_directory_path() / "update-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string str() const { return path_.string(); }
  // The unnamed stream closes at the end of its statement, so the content is written before the
  // mode changes. Setting the mode explicitly gives the exact bits, whatever the umask made of the
  // new file.
  void Write(const std::string& name, const std::string& content, fs::perms mode) const {
    std::ofstream(path_ / name, std::ios::binary) << content;
    fs::permissions(path_ / name, mode);
  }
  // A file that does not exist reads as an empty string, because the stream fails to open. The
  // placing test counts on that for a target that is not there yet.
  std::string Read(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The mask keeps the permission bits with set-user-ID, set-group-ID and sticky, and drops the
  // file type that st_mode also holds.
  unsigned Mode(const std::string& name) const {
    struct stat st {};
    ::stat((path_ / name).c_str(), &st);
    return st.st_mode & 07777;
  }
  // Directory iteration has no fixed order, so the names are sorted to let a test compare the
  // whole list. Hidden files are listed too, so a leftover temporary file shows up whatever its
  // name.
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(path_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  fs::path path_;
};

// Has the form of a SHA-256 in hex but belongs to no content used here, so it suits only tests
// that never compare it with data.
const std::string kHash(64, 'a');

// The first manifest mixes the case of its keys, adds unknown members at both levels and lists
// core before update.tar, and must still parse. Every row after that must be refused.
TEST(Manifest, ReadsLenientlyAboutKeysAndStrictlyAboutTypes) {
  auto m = update::ParseManifest(R"({"Version":"1.5.0","comment":"x","FILES":[{"name":"core","Size":456,"sha256":")" +
                                 std::string(64, 'B') + R"(","mode":7},{"name":"update.tar","size":123,"sha256":")" +
                                 kHash + R"("}]})");
  ASSERT_TRUE(m) << m.error().text;
  EXPECT_EQ(m->version, "1.5.0");
  EXPECT_EQ(m->File("update.tar").size, 123u);
  EXPECT_EQ(m->File("core").size, 456u);
  EXPECT_EQ(m->File("core").sha256, std::string(64, 'b')) << "hex is compared in lower case";

  // The size goes in as raw JSON, so a row can pass a quoted string, -1 or 1.5 where a whole
  // number belongs. Name and hash get their quotes here.
  auto file = [](std::string name, std::string size = "1", std::string sha = kHash) {
    return R"({"name":")" + name + R"(","size":)" + size + R"(,"sha256":")" + sha + R"("})";
  };
  // Both arguments are raw JSON. A row therefore brings the quotes of its version itself: 1.5
  // without them is a JSON number and is refused for its type.
  auto manifest = [](std::string version, std::string files) {
    return R"({"version":)" + version + R"(,"files":)" + files + "}";
  };
  // Both required entries in good form, so a row using this list can fail only on its version.
  const std::string both = "[" + file("update.tar") + "," + file("core") + "]";
  // The rows move from broken JSON through wrong types and malformed versions to the file list,
  // which must name update.tar and core once each and nothing else. In the overlong version the
  // second part has twenty nines, more than 64 bits can hold, so it must be refused and not wrap
  // to some smaller number.
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {"{", "manifest: invalid JSON"},
      {"[]", "cannot unmarshal array into value of type Manifest"},
      {manifest("1.5", both), "cannot unmarshal number into field Manifest.version of type string"},
      {manifest(R"("")", both), R"(manifest version "" is not a dotted number)"},
      {manifest(R"("v1.5")", both), "is not a dotted number"},
      {manifest(R"("1..5")", both), "is not a dotted number"},
      {manifest(R"("1.5.")", both), "is not a dotted number"},
      {manifest(R"("1.-5")", both), "is not a dotted number"},
      {manifest(R"("1.99999999999999999999")", both), "is not a dotted number"},
      {manifest(R"("1.5")", R"("update.tar")"),
       "cannot unmarshal string into field Manifest.files of type []ManifestFile"},
      {manifest(R"("1.5")", "[1]"), "cannot unmarshal number into field Manifest.files of type ManifestFile"},
      {manifest(R"("1.5")", "[" + file("update.tar", "\"1\"") + "]"),
       "cannot unmarshal string into field ManifestFile.size of type uint64"},
      {manifest(R"("1.5")", "[" + file("update.tar", "-1") + "]"),
       "cannot unmarshal number -1 into field ManifestFile.size"},
      {manifest(R"("1.5")", "[" + file("update.tar", "1.5") + "]"),
       "cannot unmarshal number 1.5 into field ManifestFile.size"},
      {manifest(R"("1.5")", "[" + file("update.tar") + "]"), R"(manifest does not list "core")"},
      {manifest(R"("1.5")", "[]"), R"(manifest does not list "update.tar")"},
      {manifest(R"("1.5")", "null"), R"(manifest does not list "update.tar")"},
      {manifest(R"("1.5")", "[" + file("update.tar") + "," + file("core") + "," + file("apiserver") + "]"),
       R"(manifest lists an unknown file "apiserver")"},
      {manifest(R"("1.5")", "[" + file("update.tar") + "," + file("../core") + "]"), R"(unknown file "../core")"},
      {manifest(R"("1.5")", "[" + file("update.tar") + "," + file("core") + "," + file("core") + "]"),
       R"(manifest lists "core" more than once)"},
      {manifest(R"("1.5")", "[" + file("update.tar", "1", kHash.substr(1)) + "," + file("core") + "]"),
       R"(manifest entry "update.tar" has no SHA-256 of 64 hex digits)"},
      {manifest(R"("1.5")", "[" + file("update.tar", "1", "g" + kHash.substr(1)) + "," + file("core") + "]"),
       "has no SHA-256 of 64 hex digits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = update::ParseManifest(c.text);
    ASSERT_FALSE(got);
    EXPECT_THAT(got.error().text, HasSubstr(c.error));
  }
}

TEST(Manifest, OnlyANewerReleaseReplacesTheInstalledOne) {
  struct Case {
    const char* offered;
    const char* installed;
    bool accepted;
  } cases[] = {
      {"1.10.0", "1.9.3", true},  // numbers, not texts
      {"1.5.0", "1.4.9", true},  {"2", "1.99.99", true},        {"1.4.0.1", "1.4.0", true}, {"1.4.0", "1.4.0", false},
      {"1.4", "1.4.0", false},   {"01.4.0", "1.4.0", false},    {"1.3.12", "1.4.0", false}, {"1.9.3", "1.10.0", false},
      {"0.0.1", "", true},  // a development build takes any release
      {"1.5.0", "dev", false},   {"1.5.0", "1.4.0-rc1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.offered) + " over " + c.installed);
    auto done = update::CheckNewer(c.offered, c.installed);
    // error() may be read only when there is no value, hence the choice inside the message.
    EXPECT_EQ(done.has_value(), c.accepted) << (done ? "" : done.error().text);
  }
  EXPECT_EQ(update::CheckNewer("1.4.0", "1.4.0").error().text,
            "release 1.4.0 is not newer than the installed version 1.4.0");
}

// Each row feeds its pieces to a new staged file. In "one byte more" the pieces hold 5 + 6 = 11
// bytes against an entry of 10; "other bytes" has the right length but a wrong last digit, so only
// the hash can tell.
TEST(StagedFile, NeverWritesPastItsEntryAndChecksSizeAndHash) {
  const std::string body = "0123456789";
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    ManifestFile entry;
    std::string error;  // of Append or Check; empty: accepted
  } cases[] = {
      {"whole", {"01234", "56789"}, {"core", 10, fixture::Sha256Hex(body)}, ""},
      {"empty", {}, {"core", 0, fixture::Sha256Hex("")}, ""},
      {"one byte more", {"01234", "567890"}, {"core", 10, fixture::Sha256Hex(body)}, "larger than its 10 bytes"},
      {"far more", {std::string(1 << 20, 'x')}, {"core", 10, fixture::Sha256Hex(body)}, "larger than its 10 bytes"},
      {"short", {"01234"}, {"core", 10, fixture::Sha256Hex(body)}, "core has 5 bytes, not the 10 of the manifest"},
      {"other bytes", {"0123456788"}, {"core", 10, fixture::Sha256Hex(body)}, "does not match its SHA-256"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto staged = update::StagedFile::Create(dir.str(), c.entry);
    ASSERT_TRUE(staged) << staged.error().text;
    bool taken = true;
    // After the first refusal the && skips the remaining pieces. The result is asserted only for
    // good rows, because a short or altered file is taken by Append and fails first in Check.
    for (const auto& piece : c.pieces) taken = taken && staged->Append(piece);
    EXPECT_LE(fs::file_size(staged->Path()), c.entry.size) << "nothing past the entry reaches the disk";
    // Check has to report an earlier refusal by Append as well: the oversized rows expect their
    // "larger than" text from here.
    auto checked = staged->Check();
    if (c.error.empty()) {
      EXPECT_TRUE(taken);
      EXPECT_TRUE(checked) << checked.error().text;
    } else {
      ASSERT_FALSE(checked);
      EXPECT_THAT(checked.error().text, HasSubstr(c.error));
    }
  }
}

// Walks the full order Create, Append, Check, Prepare, Place. The old content must stay readable
// under the target name until the last step.
TEST(StagedFile, PlacedFileKeepsTheModeItReplacesAndLeavesNoTemporaryFile) {
  struct Case {
    std::optional<unsigned> before;  // mode of an earlier file
    unsigned after;
  } cases[] = {
      {0755, 0755}, {0600, 0600}, {std::nullopt, 0666 & ~022u},  // a new file: 0666 less the umask
  };
  // A new file's mode depends on the umask of the whole process, so it is fixed for the loop and
  // put back afterwards for the other tests. With 022, 0666 becomes 0644.
  mode_t oldMask = ::umask(022);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before ? std::to_string(*c.before) : "new");
    TempDir dir;
    if (c.before) dir.Write("core", "old", fs::perms(*c.before));
    {
      // The inner block destroys the staged file before the checks below, so they also show that
      // its cleanup leaves a placed file alone.
      auto staged = update::StagedFile::Create(dir.str(), {"core", 3, fixture::Sha256Hex("new")});
      ASSERT_TRUE(staged);
      ASSERT_TRUE(staged->Append("new"));
      ASSERT_TRUE(staged->Check());
      ASSERT_TRUE(staged->Prepare());
      EXPECT_EQ(dir.Read("core"), c.before ? "old" : "") << "nothing replaced before Place";
      ASSERT_TRUE(staged->Place());
    }
    EXPECT_EQ(dir.Read("core"), "new");
    EXPECT_EQ(dir.Mode("core"), c.after);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"core"});
  }
  ::umask(oldMask);

  // Here the staged file is a temporary that dies at the end of its own statement. Nothing is
  // appended or checked, so the hash need not match anything.
  TempDir dir;
  { ASSERT_TRUE(update::StagedFile::Create(dir.str(), {"core", 3, kHash})); }
  EXPECT_TRUE(dir.Names().empty()) << "a staged file that is not placed is removed";
}

// Options under which a well-formed release passes. The free space is a fixed 2^40 bytes, so the
// result does not depend on the disk of the machine running the test. Callers override single
// fields after this.
update::DownloadOptions withKey(const KeyPair& keys) {
  update::DownloadOptions o;
  o.publicKey = keys.Hex();
  o.freeSpace = [](const std::string&) { return std::uint64_t{1} << 40; };
  return o;
}

// The attacks and faults a release must survive: each is refused before
// anything is replaced, and leaves no temporary file behind.
TEST(FetchRelease, RefusesWhatTheManifestDoesNotVouchFor) {
  httpclient::Client client;
  // The stranger's signatures are well formed, but its public key is never given to FetchRelease.
  KeyPair keys, stranger;
  const std::string package(300000, 'p');  // several reads and writes
  const std::string core(300000, 'c');
  const std::string good = fixture::ManifestText("1.5.0", {{"update.tar", package}, {"core", core}});
  // The members after error have defaults, so a row names only what differs. For the key, nullopt
  // keeps the right one, while an empty string means that no key is set.
  struct Case {
    const char* name;
    std::function<void(FileServer&)> serve;  // on top of the good release
    std::string error;
    std::string installed = "1.4.0";
    std::optional<std::string> key = std::nullopt;  // the maker's key unless set
    std::uint64_t free = std::uint64_t{1} << 40;
  } cases[] = {
      {"signed core served as update.tar",  // a file with a good signature, under another name
       [&](FileServer& s) {
         // Both the bytes and their signature are genuine, so only the manifest's hash for this
         // name can refuse them. The files themselves are vouched for by the manifest: in the
         // staging test below no signature but the manifest's is requested.
         s.Put("/update.tar", {200, core});
         s.Put("/update.tar.sig", {200, keys.Sign(core)});
       },
       "update.tar does not match its SHA-256 in the manifest"},
      {"older release", [&](FileServer& s) { fixture::Publish(s, keys, "1.3.12", package, core); },
       "release 1.3.12 is not newer than the installed version 1.4.0"},
      {"same release", [&](FileServer& s) { fixture::Publish(s, keys, "1.4.0", package, core); }, "is not newer"},
      {"older release on 1.10", [&](FileServer& s) { fixture::Publish(s, keys, "1.9.0", package, core); },
       "is not newer", "1.10.0"},
      {"manifest signed by another key", [&](FileServer& s) { fixture::PutManifest(s, stranger, good); },
       "manifest.json: signature does not verify"},
      {"manifest changed after signing",
       [&](FileServer& s) {
         // The signature of the good manifest stays on the server. The replaced text gives
         // update.tar the size and hash of core, so the signature no longer fits it.
         s.Put("/manifest.json", {200, fixture::ManifestText("1.5.0", {{"update.tar", core}, {"core", core}})});
       },
       "manifest.json: signature does not verify"},
      {"no manifest",
       [&](FileServer& s) {
         s.Put("/manifest.json", {404, "404 page not found\n"});
       },
       "/manifest.json\": status 404"},
      {"no signature",
       [&](FileServer& s) {
         s.Put("/manifest.json.sig", {404, ""});
       },
       "/manifest.json.sig\": status 404"},
      {"short signature",
       [&](FileServer& s) {
         // Leaves 63 bytes of the 64.
         s.Put("/manifest.json.sig", {200, keys.Sign(good).substr(1)});
       },
       "manifest.json: signature is not 64 bytes"},
      {"long signature",
       [&](FileServer& s) {
         // With 65 bytes the reply is over the size limit of its download, so the error names the
         // URL. The short signature above arrives in full and is refused by name instead.
         s.Put("/manifest.json.sig", {200, keys.Sign(good) + "x"});
       },
       "/manifest.json.sig\": larger than 64 bytes"},
      {"huge manifest",
       [&](FileServer& s) {
         // 1 MiB against a limit of 64 KiB: the expected error is about size, not about the
         // signature, which would not match either.
         s.Put("/manifest.json", {200, std::string(1 << 20, ' ')});
       },
       "/manifest.json\": larger than 65536 bytes"},
      {"no key", [](FileServer&) {}, "update public key is not set", "1.4.0", ""},
      {"key not hex", [](FileServer&) {}, "update public key is not 64 hex digits", "1.4.0",
       "zz" + keys.Hex().substr(2)},
      {"larger file",
       [&](FileServer& s) {
         // The manifest still promises 300000 bytes, and the body goes on for another 4 MiB.
         s.Put("/core", {200, core + std::string(4 << 20, 'x')});
       },
       "core is larger than its 300000 bytes in the manifest"},
      {"shorter file",
       [&](FileServer& s) {
         s.Put("/core", {200, core.substr(1)});
       },
       "core has 299999 bytes, not the 300000 of the manifest"},
      {"file missing",
       [&](FileServer& s) {
         s.Put("/core", {404, "gone"});
       },
       "/core\": status 404"},
      {"too little room", [](FileServer&) {}, "not enough free space", "1.4.0", std::nullopt, 599999},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileServer server;
    // The complete good release goes up first, then the row replaces single paths or the whole
    // release. Swapping these two calls would undo the row's change.
    fixture::Publish(server, keys, "1.5.0", package, core);
    c.serve(server);
    TempDir dir;
    auto options = withKey(keys);
    if (c.key) options.publicKey = *c.key;
    std::string freeAsked;
    // Records which directory was asked about, to show below that the space is measured where the
    // files would be staged.
    options.freeSpace = [&](const std::string& d) {
      freeAsked = d;
      return c.free;
    };
    auto got = update::FetchRelease(client, server.Url(), dir.str(), c.installed, options);
    ASSERT_FALSE(got);
    EXPECT_THAT(got.error().text, HasSubstr(c.error));
    EXPECT_TRUE(dir.Names().empty()) << "no temporary file is left";
    // The two files need 300000 + 300000 = 600000 bytes, so 599999 is one too few. The request
    // list places the space check after the manifest and its signature and before the first file.
    if (c.free < 600000) {
      EXPECT_EQ(freeAsked, dir.str());
      EXPECT_EQ(server.Requests(), (std::vector<std::string>{"/manifest.json", "/manifest.json.sig"}))
          << "nothing is downloaded that would not fit";
    }
  }
}

// The good case: the result owns both staged files, and the inner block ends its life without
// placing them, which must leave the directory as it was.
TEST(FetchRelease, StagesBothFilesWithoutReplacingAnything) {
  httpclient::Client client;
  KeyPair keys;
  FileServer server;
  fixture::Publish(server, keys, "1.10.0", "new package", "new core");
  TempDir dir;
  dir.Write("core", "old core", fs::perms(0755));
  {
    auto got = update::FetchRelease(client, server.Url(), dir.str(), "1.9.3", withKey(keys));
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(got->manifest.version, "1.10.0");
    EXPECT_EQ(got->package.Target(), dir.str() + "/update.tar");
    EXPECT_EQ(got->core.Target(), dir.str() + "/core");
    // "new core" is 8 bytes long.
    EXPECT_EQ(got->core.Written(), 8u);
    EXPECT_EQ(dir.Read("core"), "old core");
    EXPECT_EQ(dir.Names().size(), 3u) << "the old core and two temporary files";
    // The order is part of the contract: the manifest and its signature come before either file.
    EXPECT_EQ(server.Requests(),
              (std::vector<std::string>{"/manifest.json", "/manifest.json.sig", "/update.tar", "/core"}));
  }
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"core"}) << "an unplaced release leaves nothing behind";
}

// The deadline bounds the whole fetch, the stall limit the wait for more data. Each row sets the
// limit it does not test to 60 s, so only the other one can fire.
TEST(FetchRelease, ATrickleFailsAtTheDeadlineAndAStallAtTheStallLimit) {
  httpclient::Client client;
  KeyPair keys;
  struct Case {
    const char* name;
    FileServer::File core;
    std::chrono::milliseconds deadline, stall;
    std::string error;
  } cases[] = {
      // A byte every 100 ms never stalls, yet would take 20 s.
      {"trickle", {200, std::string(200, 'c'), false, 100ms}, 1500ms, 60s, "the update did not arrive within 1500 ms"},
      {"stall", {200, std::string(200, 'c'), true}, 60s, 1s, "no data within 1000 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileServer server;
    // Publishes the same body that is then served slowly, so size and hash agree with the manifest
    // and only the timing can fail.
    fixture::Publish(server, keys, "1.5.0", "p", c.core.body);
    server.Put("/core", c.core);
    TempDir dir;
    auto options = withKey(keys);
    options.deadline = c.deadline;
    options.stallTimeout = c.stall;
    // The empty installed version keeps the version check out of the way.
    auto got = update::FetchRelease(client, server.Url(), dir.str(), "", options);
    ASSERT_FALSE(got);
    EXPECT_THAT(got.error().text, HasSubstr(c.error));
    EXPECT_TRUE(dir.Names().empty());
  }
}

TEST(FetchRelease, AnUnreachableServerOrAnotherSchemeFails) {
  httpclient::Client client;
  KeyPair keys;
  TempDir dir;
  // The first address has a permitted scheme but a port where no server is expected; the other two
  // must be refused for their scheme, the file one without reading anything local.
  for (std::string base : {"http://127.0.0.1:1/", "file:///etc/", "ftp://127.0.0.1/"}) {
    SCOPED_TRACE(base);
    auto got = update::FetchRelease(client, base, dir.str(), "", withKey(keys));
    ASSERT_FALSE(got);
    // Only the start is matched, as the reason that follows differs from case to case. It also
    // shows that the name is appended directly to a base ending in a slash.
    EXPECT_THAT(got.error().text, HasSubstr("Get \"" + base + "manifest.json\": "));
    EXPECT_TRUE(dir.Names().empty());
  }
}

TEST(Update, WithoutAnUpdateServerNothingIsFetchedOrStopped) {
  httpclient::Client client;
  TempDir dir;
  ::testing::internal::CaptureStderr();
  update::HandOver handOver(settings::Timings{}.handOverWait);
  // A default UpdateGroup has no server set, and the empty string is the installed version.
  auto done = update::Update(client, settings::UpdateGroup{}, dir.str(), "", handOver);
  // Ends the capture before the first ASSERT, which could otherwise leave the test with stderr
  // still redirected.
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text, "update server is not set");
  // The Russian line says that the backend version is not determined and the standard path will be
  // used. It is expected here because the version passed is empty.
  EXPECT_THAT(log, HasSubstr(" Не определена версия бэка, будет использован стандартный путь\n"));
  EXPECT_THAT(log, HasSubstr(" Unable to read file  : update server is not set\n"));
  // The log must not mention systemctl, the sign used here that no service was touched.
  EXPECT_THAT(log, ::testing::Not(HasSubstr("systemctl")));
  EXPECT_TRUE(dir.Names().empty());
}

// The reply is compared as exact text, so key order and the absence of spaces matter to this test.
// An empty build version is reported as it is, and the content type is left unset.
TEST(GetVersion, ReportsTheBuildVersionAndAnUnknownCore) {
  for (std::string v : {"", "1.4.0"}) {
    SCOPED_TRACE(v);
    http::Context c;
    api::GetVersion(c, v);
    EXPECT_EQ(c.status, 200u);
    EXPECT_EQ(c.reply, R"({"BackendVersion":")" + v + R"(","CoreVersion":"Unknown"})");
    EXPECT_TRUE(c.contentType.empty());
  }
}

}  // namespace
