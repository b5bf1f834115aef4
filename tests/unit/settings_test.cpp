/*
 * Checks the TOML settings reader and the parser of timing overrides from the outside. A settings
 * case writes its text to a scratch file, calls settings::ReadAppConfig on it and then looks at
 * the filled structure or at the error text. The fixture keeps one path, which the next Write
 * replaces, so cases follow one another and never share two texts at once. Failure comes back as a
 * value, not as an exception, which is why a result is asserted before it is dereferenced. The
 * timing test at the end works on plain strings and needs no file.
 */
#include "base/settings/settings.h"
#include "base/settings/testtimings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

using namespace apiserver;

namespace {

using ::testing::HasSubstr;

// The path carries the process id, so test processes running side by side do not overwrite each
// other's file. Tests within one process run in turn and can reuse the name.
class SettingsFile : public ::testing::Test {
 protected:
  std::string Write(const std::string& text) {
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // caller gets the path to read. Opening also truncates, so a shorter text leaves no tail of
    // the one before.
    std::ofstream(path_) << text;
    return path_;
  }
  void TearDown() override { std::filesystem::remove(path_); }
  std::string path_ =
      (std::filesystem::temp_directory_path() / ("settings-" + std::to_string(::getpid()) + ".toml")).string();
};

// Some keys are spelled unlike the fields they fill: MesurementHistorySize goes to
// MeasurementHistorySize, AutomesureJsonFilePath to AutomeasureJsonFilePath, ScannerDevice to
// Device and DevURL to DevName. Renaming a field must leave the key in the file alone. The
// [unknown] table shows that a table the reader has no place for is passed over without an error.
TEST_F(SettingsFile, ReadsEveryTableAndKey) {
  auto read = settings::ReadAppConfig(Write(R"(
[App]
Debug = true
NetplanConfigFile = "/etc/netplan/x.yaml"
[database]
DbFile = "a.db"
MesurementHistorySize = 42
[jsonfiler]
RequestJsonFilePath = "req"
ResponseJsonFilePath = "resp"
AutomesureJsonFilePath = "auto"
PhotoPath = "photo.png"
[barcodescanner]
ScannerDevice = "/dev/ttyACM0"
[webserver]
Port = 8080
TempPhotoName = 3
StaticPhotoPath = "public/photos"
TimeFormat = "2006"
[onesvestrointegration]
MeasurementEndpoint1C = "http://erp/ws"
User1C = "u"
Pass1C = "p"
BasicAuth = "b"
DevURL = "http://ns"
[unknown]
Key = 1
)"));
  // The message calls error(), which is evaluated just when the assertion fails, so it is not
  // reached on a result that holds a value.
  ASSERT_TRUE(read) << read.error().text;
  const settings::TomlAppConfig& c = *read;
  EXPECT_TRUE(c.App.Debug);
  EXPECT_EQ(c.App.NetplanConfigFile, "/etc/netplan/x.yaml");
  EXPECT_EQ(c.Database.DbFile, "a.db");
  EXPECT_EQ(c.Database.MeasurementHistorySize, 42);
  EXPECT_EQ(c.Jsonfiler.RequestJsonFilePath, "req");
  EXPECT_EQ(c.Jsonfiler.ResponseJsonFilePath, "resp");
  EXPECT_EQ(c.Jsonfiler.AutomeasureJsonFilePath, "auto");
  EXPECT_EQ(c.Jsonfiler.PhotoPath, "photo.png");
  EXPECT_EQ(c.BarcodeScanner.Device, "/dev/ttyACM0");
  EXPECT_EQ(c.Webserver.Port, 8080);
  EXPECT_EQ(c.Webserver.TempPhotoName, 3);
  EXPECT_EQ(c.Webserver.StaticPhotoPath, "public/photos");
  EXPECT_EQ(c.Webserver.TimeFormat, "2006");
  EXPECT_EQ(c.OneSIntegration.MeasurementEndpoint1C, "http://erp/ws");
  EXPECT_EQ(c.OneSIntegration.User1C, "u");
  EXPECT_EQ(c.OneSIntegration.Pass1C, "p");
  EXPECT_EQ(c.OneSIntegration.BasicAuth, "b");
  EXPECT_EQ(c.OneSIntegration.DevName, "http://ns");
  // Keys a station's file lacks keep their installed defaults.
  EXPECT_EQ(c.OneSIntegration.ReplyTimeout, 30);
  // The text has no [system] and no [update] table, so these two groups show that a whole absent
  // table leaves its defaults in place, not only single keys.
  EXPECT_EQ(c.System.InitScriptPath, "/opt/vuduzedoreziz/initscript.sh");
  EXPECT_EQ(c.System.NetworkInterfacesFile, "/etc/network/interfaces");
  EXPECT_EQ(c.System.NmcliPath, "/usr/bin/nmcli");
  EXPECT_EQ(c.System.CsvExportPath, "/tmp/mesure.csv");
  EXPECT_EQ(c.System.UinputPath, "/dev/uinput");
  EXPECT_EQ(c.System.DefaultWifiPass, "") << "no pass phrase is built into the program";
  EXPECT_EQ(c.Update.UpdateServerURL, "");
}

// An exact spelling beats a loose one whatever their order: with "port = 3" before "Port = 4" the
// result is 4. In the last case Debug stands under [other], so it must not reach App, and both
// fields keep false and 0.
TEST_F(SettingsFile, NamesMatchExactlyOrElseWithoutRegardToCase) {
  struct Case {
    const char* name;
    const char* text;
    bool debug;
    std::int64_t port;
  } cases[] = {
      {"exact", "[App]\nDebug = true\n[webserver]\nPort = 1", true, 1},
      {"lower", "[app]\ndebug = true\n[WEBSERVER]\nport = 2", true, 2},
      {"exact wins", "[webserver]\nport = 3\nPort = 4", false, 4},
      {"missing", "[other]\nDebug = true", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = settings::ReadAppConfig(Write(c.text));
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(got->App.Debug, c.debug);
    EXPECT_EQ(got->Webserver.Port, c.port);
  }
}

// A damaged file is an error that tells the operator where to look: the
// file, and the key and its line where there is one.
TEST_F(SettingsFile, AnErrorNamesTheFileTheKeyAndItsLine) {
  struct Case {
    const char* name;
    const char* text;
    std::string want;
  } cases[] = {
      {"quoted port", "[App]\nDebug = true\n[webserver]\nPort = \"8080\"",
       ": line 4: key \"webserver.Port\": incompatible types: TOML value has type string; destination has type "
       "integer"},
      {"integer for text", "[database]\nDbFile = 5", ": line 2: key \"database.DbFile\": incompatible types"},
      {"string for flag", "[App]\nDebug = \"yes\"", ": line 2: key \"App.Debug\": incompatible types"},
      {"table is a value", "App = 5", ": line 1: key \"App\": incompatible types"},
      {"not toml", "[App\nDebug = true", ": line 1, column"},
      {"duplicate key", "[App]\nDebug = true\nDebug = false", ": line 3, column"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = settings::ReadAppConfig(Write(c.text));
    ASSERT_FALSE(got);
    EXPECT_THAT(got.error().text, ::testing::StartsWith("toml: " + path_ + c.want));
  }
  // A file that cannot be opened fails before any parsing, so its message has the system's reason
  // and no "toml: " in front.
  auto missing = settings::ReadAppConfig("/nonexistent/appconfig.toml");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "open /nonexistent/appconfig.toml: no such file or directory");
}

TEST_F(SettingsFile, ThePinAndTheExtraHostNamesAreOptional) {
  auto none = settings::ReadAppConfig(Write("[webserver]\nPort = 80\n"));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->Webserver.StationPin, "");
  EXPECT_TRUE(none->Webserver.AllowedHosts.empty());

  // The key is written in lower case on purpose: the match without regard to case holds for list
  // values too.
  auto set = settings::ReadAppConfig(
      Write("[webserver]\nStationPin = \"2468\"\nallowedhosts = [\"scale.lan\", \"dock-7\"]\n"));
  ASSERT_TRUE(set);
  EXPECT_EQ(set->Webserver.StationPin, "2468");
  EXPECT_THAT(set->Webserver.AllowedHosts, ::testing::ElementsAre("scale.lan", "dock-7"));

  // One element of the wrong type fails the whole list; "a" is not kept on its own. The error
  // names the key of the list and not the element.
  for (const char* wrong : {"AllowedHosts = \"scale.lan\"", "AllowedHosts = [\"a\", 5]"}) {
    SCOPED_TRACE(wrong);
    auto got = settings::ReadAppConfig(Write(std::string("[webserver]\n") + wrong));
    ASSERT_FALSE(got);
    EXPECT_THAT(got.error().text, HasSubstr("key \"webserver.AllowedHosts\": incompatible types"));
  }
}

// The call returns nothing to check, so the log is the evidence. MatchesRegex must match the
// entire captured text, which means one stamped line and nothing more.
TEST(Settings, AMissingSystemSettingsFileIsOnlyLogged) {
  ::testing::internal::CaptureStderr();
  settings::CheckSystemSettings("/nonexistent/systemsettings.toml");
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, ::testing::MatchesRegex("[0-9/]{10} [0-9:]{8} Unable to read file  : open "
                                           "/nonexistent/systemsettings.toml: no such file or directory\n"));
}

}  // namespace

namespace {

// A damaged settings file is an error, never a crash of the reader.
TEST_F(SettingsFile, MangledFilesNeverCrashTheReader) {
  // The seed is valid TOML, so a few edits land close to what the reader accepts and get past its
  // first checks. Some mangled texts may still be valid, so the result is dropped: returning at
  // all is what counts.
  const std::string seed =
      "[App]\nDebug = true\n[database]\nDbFile = \"a.db\"\nMesurementHistorySize = 42\n[webserver]\nPort = 8080\n"
      "TimeFormat = \"2006-01-02\"\n[system]\nInitScriptPath = \"/tmp/x\"\n";
  // A fixed seed gives the same 500 texts on each run, so a failing round can be repeated.
  std::mt19937 rng(11);
  for (int round = 0; round < 500; ++round) {
    std::string text = seed;
    // The limit is drawn anew at each check. The first check passes for any draw, since 0 is below
    // 1, and at e = 4 none can pass, so a text gets between one and four edits.
    for (int e = 0; e < 1 + static_cast<int>(rng() % 4) && !text.empty(); ++e) {
      std::size_t at = rng() % text.size();
      // Half of the edits overwrite a byte with any value, zero included; the others insert one of
      // ten characters that mean something in TOML.
      if (rng() % 2)
        text[at] = static_cast<char>(rng() % 256);
      else
        text.insert(at, 1, "[]=\"'.\n#{}"[rng() % 10]);
    }
    (void)settings::ReadAppConfig(Write(text));
  }
}

}  // namespace

namespace {

// The test-only overrides: what a case names changes, and nothing else; a pair
// that cannot be read is left out rather than taken for something else.
TEST(TestTimings, OverridesChangeOnlyTheWaitsTheyNameAndSkipWhatTheyCannotRead) {
  using namespace std::chrono_literals;
  const settings::Timings defaults;
  // One string covers several rules: a wait is given in milliseconds, silentPollLimit is a plain
  // count, the empty item between two commas is skipped, and 0 is a value of its own and not a
  // sign for the default.
  auto t = settings::WithOverrides(defaults, "coreStartWait=300,silentPollLimit=20,,pollPause=0");
  EXPECT_EQ(t.coreStartWait, 300ms);
  EXPECT_EQ(t.silentPollLimit, 20);
  EXPECT_EQ(t.pollPause, 0ms);
  EXPECT_EQ(t.watchdogPause, defaults.watchdogPause);
  EXPECT_EQ(t.redeliveryFirst, defaults.redeliveryFirst);
  // Each text would alter coreStartWait if it were read generously. "1s" is not cut down to 1, a
  // minus sign is refused, and names are neither trimmed nor matched without regard to case,
  // unlike keys in the settings file.
  for (const char* bad : {"coreStartWait", "coreStartWait=", "coreStartWait=1s", "coreStartWait=-1", "nosuchwait=5",
                          "CoreStartWait=5", " coreStartWait=5"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(settings::WithOverrides(defaults, bad).coreStartWait, defaults.coreStartWait);
  }
}

}  // namespace
