// The core exchange in-process: what only the order of files and watchdogs
// shows. System programs come from the fake tools, so a watchdog's restart
// reaches nothing real.

#include "algorythm/communicator/communicator.h"
#include "algorythm/watcher/watcher.h"
#include "db/initdb/initdb.h"
#include "db/migration/migration.h"
#include "db/store/store.h"
#include "fixture.h"
#include "models/configuration/configuration.h"
#include "peripherial/scanner.h"
#include "settings/settings.h"
#include "testcore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using fixture::TestCore;
using namespace std::chrono_literals;

class Exchange : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "exchange-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    fs::create_directories(dir_ / "core");
    fs::create_directories(dir_ / "fake");
    auto& files = settings::AppConfig.Jsonfiler;
    files.RequestJsonFilePath = (dir_ / "core/request.json").string();
    files.ResponseJsonFilePath = (dir_ / "core/response.json").string();
    files.AutomesureJsonFilePath = (dir_ / "core/automesure.json").string();
    files.PhotoPath = (dir_ / "core/photo.png").string();
    ::setenv("PATH", (std::string(FAKES_DIR) + ":" + ::getenv("PATH")).c_str(), 1);
    ::setenv("FAKE_DIR", (dir_ / "fake").c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // The exchange's watchdog runs on a thread of its own; a test process that
  // ends while it is still logging can hang in the exit handlers.
  void waitForWatchdog() {
    EXPECT_TRUE(fixture::Eventually([&] { return !fs::exists(dir_ / "core/response.json"); }, 3s));
    std::this_thread::sleep_for(200ms);
  }
  std::string read(const fs::path& p) {
    std::stringstream s;
    s << std::ifstream(p).rdbuf();
    return s.str();
  }
  fs::path dir_;
};

TEST_F(Exchange, APlainExchangeTakesALeftoverAnswerAtOnce) {
  TestCore::WriteAtomically(dir_ / "core/response.json", R"({"STATUS":true})");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(communicator::CommunicateWithCore(R"({"COMMAND":"CALIBRATE"})"), R"({"STATUS":true})");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
  EXPECT_EQ(read(dir_ / "core/request.json"), R"({"COMMAND":"CALIBRATE"})");
  EXPECT_FALSE(fs::exists(dir_ / "core/.temp"));
  waitForWatchdog();
}

TEST_F(Exchange, AnAnswerIsTakenTheMomentItLands) {
  TestCore core(dir_ / "core");
  core.SetAnswer({.response = R"({"STATUS":true})", .delay = 1s});
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(communicator::CommunicateWithCore(R"({"COMMAND":"CALIBRATE"})"), R"({"STATUS":true})");
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 1090ms);  // woken by the write, not by the next 100 ms poll
  waitForWatchdog();
}

TEST_F(Exchange, AnOlderWatchdogNeverTakesANewerExchangesAnswer) {
  // The first exchange goes unanswered; its watchdog is polling.
  EXPECT_EQ(communicator::CommunicateWithCore(R"({"COMMAND":"CALIBRATE"})"), "");
  const std::uint64_t older = communicator::CurrentExchange();
  auto olderWatchdog = std::async(std::launch::async, [older] { return watcher::watcher(older); });

  // A newer exchange whose answer lands between the older watchdog's looks.
  TestCore core(dir_ / "core");
  core.SetAnswer({.response = R"({"STATUS":true})", .delay = 1500ms});
  EXPECT_EQ(communicator::CommunicateWithCore(R"({"COMMAND":"CALIBRATE"})"), R"({"STATUS":true})");
  EXPECT_EQ(olderWatchdog.get(), watcher::Outcome::Superseded);
  // The newer exchange's own watchdog consumes the answer.
  waitForWatchdog();
}

TEST_F(Exchange, TheScannerFlagFollowsThePort) {
  db::DBconn = db::initDB((dir_ / "station.db").string());
  db::Migrate(*db::DBconn);
  configuration::Configuration c{.UseBarcodeScanner = true};
  ASSERT_TRUE(store::Create(c));
  int master = -1, slave = -1;
  char name[256];
  termios raw{};
  ::cfmakeraw(&raw);
  ASSERT_EQ(::openpty(&master, &slave, name, &raw, nullptr), 0);
  fs::create_symlink(name, dir_ / "scanner");
  settings::AppConfig.BarcodeScanner.Device = (dir_ / "scanner").string();

  peripherial::IsScannerConnected = false;
  {
    std::jthread scanner(peripherial::StartScanner);
    ASSERT_TRUE(fixture::Eventually([] { return peripherial::IsScannerConnected.load(); }, 5s));
    ASSERT_EQ(::write(master, "12345\r\r", 7), 7);
    ASSERT_TRUE(fixture::Eventually([] { return peripherial::GetBarcode() == "12345\r"; }, 5s));
    peripherial::ClearBarcode();
    EXPECT_EQ(peripherial::GetBarcode(), "");

    ::close(master);
    ::close(slave);
    ASSERT_TRUE(fixture::Eventually([] { return !peripherial::IsScannerConnected.load(); }, 5s));

    // Switched off, the scanner counts as connected and gives thirteen zeros.
    c.UseBarcodeScanner = false;
    ASSERT_TRUE(store::Save(c));
    ASSERT_TRUE(fixture::Eventually([] { return peripherial::IsScannerConnected.load(); }, 8s));
    EXPECT_EQ(peripherial::GetBarcode(), "0000000000000");
  }  // stopping the task ends it promptly
  db::DBconn.reset();
}

TEST_F(Exchange, OneTrailingCarriageReturnIsDroppedFromACode) {
  db::DBconn = db::initDB((dir_ / "station.db").string());
  db::Migrate(*db::DBconn);
  configuration::Configuration c{.UseBarcodeScanner = true};
  ASSERT_TRUE(store::Create(c));
  struct Case {
    std::string in, stored;
  } cases[] = {
      {"12345\r", "12345"}, {"12345\r\r", "12345\r"}, {"12345\n", "12345\n"}, {"12345\r\n", "12345\r\n"}, {"\r", ""},
      {"45\r", "45"}};
  for (const auto& c : cases) {
    peripherial::scanTrigger(c.in);
    EXPECT_EQ(peripherial::GetBarcode(), c.stored) << c.in;
  }
  // Off, the code stays put behind thirteen zeros.
  c.UseBarcodeScanner = false;
  ASSERT_TRUE(store::Save(c));
  peripherial::ClearBarcode();
  EXPECT_EQ(peripherial::GetBarcode(), "0000000000000");
  c.UseBarcodeScanner = true;
  ASSERT_TRUE(store::Save(c));
  EXPECT_EQ(peripherial::GetBarcode(), "45");
  db::DBconn.reset();
}

}  // namespace
