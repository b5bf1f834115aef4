// The core exchange in-process: what only the order of files and watchdogs
// shows. System programs come from the fake tools, so a watchdog's restart
// reaches nothing real.

#include "tasks/core/exchange.h"
#include "base/settings/settings.h"
#include "domain/configuration/configuration.h"
#include "fixture.h"
#include "scanner.h"
#include "tasks/livesettings/livesettings.h"
#include "tasks/scanner/scanner.h"
#include "testcore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

using namespace apiserver;

namespace {

namespace fs = std::filesystem;
using fixture::TestCore;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

class Exchange : public ::testing::Test {
 protected:
  void SetUp() override {
    exchange_ = std::make_unique<core::Exchange>(files_, settings::Timings{}, [this] { ++restarts_; });
  }
  void TearDown() override { exchange_.reset(); }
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
  fixture::InProcessDir scratch_{"exchange"};
  const fs::path& dir_ = scratch_.path();
  const settings::JsonfilerGroup files_ = scratch_.Config().Jsonfiler;
  const std::string scannerDevice_ = (dir_ / "scanner").string();
  std::unique_ptr<core::Exchange> exchange_;
  std::atomic<int> restarts_{0};
};

// Looks for the answer 30 s apart: an answer taken by a look rather than at
// once, or by the file's arrival, would take that long, far beyond anything a
// slow machine adds, so the bounds below tell the two apart on any machine.
constexpr settings::Timings kSlowLooks{
    .responseAttempts = 2, .responsePause = 30s, .watchdogAttempts = 1, .watchdogPause = 10ms};

TEST_F(Exchange, APlainExchangeTakesALeftoverAnswerAtOnce) {
  core::Exchange slow(files_, kSlowLooks, [] {});
  TestCore::WriteAtomically(dir_ / "core/response.json", R"({"STATUS":true})");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(slow.Communicate(R"({"COMMAND":"CALIBRATE"})"), R"({"STATUS":true})");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s) << "taken at the first look";
  EXPECT_EQ(read(dir_ / "core/request.json"), R"({"COMMAND":"CALIBRATE"})");
  EXPECT_FALSE(fs::exists(dir_ / "core/.temp"));
  slow.Stop();
}

TEST_F(Exchange, AnAnswerIsTakenTheMomentItLands) {
  core::Exchange slow(files_, kSlowLooks, [] {});
  TestCore core(dir_ / "core");
  core.SetAnswer({.response = R"({"STATUS":true})", .delay = 1s});
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(slow.Communicate(R"({"COMMAND":"CALIBRATE"})"), R"({"STATUS":true})");
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 15s) << "woken by the write, not by the next look 30 s on";
  slow.Stop();
}

TEST_F(Exchange, AnOlderWatchdogNeverTakesANewerExchangesAnswer) {
  // The first exchange goes unanswered; its watchdog is polling.
  EXPECT_EQ(exchange_->Communicate(R"({"COMMAND":"CALIBRATE"})"), "");

  // A newer exchange whose answer lands between the older watch's looks: the
  // older watch stands down instead of taking it.
  TestCore core(dir_ / "core");
  core.SetAnswer({.response = R"({"STATUS":true})", .delay = 1500ms});
  EXPECT_EQ(exchange_->Communicate(R"({"COMMAND":"CALIBRATE"})"), R"({"STATUS":true})");
  // The newer exchange's own watch consumes the answer; nobody restarts the core.
  waitForWatchdog();
  EXPECT_EQ(restarts_.load(), 0);
}

// The station's waits, a hundred times shorter: 29 looks 1 ms apart for the
// answer, 14 looks 10 ms apart for the watchdog.
constexpr settings::Timings kQuick{
    .responseAttempts = 29, .responsePause = 1ms, .watchdogAttempts = 14, .watchdogPause = 10ms};

TEST_F(Exchange, ASilentCoreIsRestartedOnceTheWatchdogsLooksAreSpent) {
  std::atomic<int> restarts{0};
  core::Exchange quick(files_, kQuick, [&] { ++restarts; });
  ::testing::internal::CaptureStderr();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(quick.Communicate(R"({"COMMAND":"MEASURE"})"), "");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 28ms);  // all 29 looks, 1 ms apart
  ASSERT_TRUE(fixture::Eventually([&] { return restarts.load() == 1; }, 2s));
  quick.Stop();
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_GE(std::chrono::steady_clock::now() - start, 28ms + 130ms);  // then 14 looks, 10 ms apart
  EXPECT_THAT(log, HasSubstr("Unable to read file  : Error: service unavaliable"));
  EXPECT_THAT(log, HasSubstr("No response from core, restarting"));
  EXPECT_EQ(restarts.load(), 1);
}

TEST_F(Exchange, ALateAnswerIsNotUsedAndPreventsTheRestart) {
  std::atomic<int> restarts{0};
  // Looks 100 ms apart, so the late answer stays long enough to be seen.
  settings::Timings slower = kQuick;
  slower.watchdogAttempts = 5;
  slower.watchdogPause = 100ms;
  core::Exchange quick(files_, slower, [&] { ++restarts; });
  TestCore core(dir_ / "core");
  core.SetAnswer({.response = R"({"STATUS":true})", .delay = 60ms});  // after the 29 ms wait
  EXPECT_EQ(quick.Communicate(R"({"COMMAND":"MEASURE"})"), "");
  EXPECT_TRUE(fixture::Eventually([&] { return fs::exists(dir_ / "core/response.json"); }, 1s));
  EXPECT_TRUE(fixture::Eventually([&] { return !fs::exists(dir_ / "core/response.json"); }, 1s));
  std::this_thread::sleep_for(600ms);  // longer than the watchdog's 5 looks
  quick.Stop();
  EXPECT_EQ(restarts.load(), 0);
}

// The scanner reads the configuration the station holds, never the database:
// a configuration handed over takes effect at once, with no pool at all.
TEST_F(Exchange, TheScannerFlagFollowsThePort) {
  livesettings::LiveSettings live({});
  configuration::Configuration c{.UseBarcodeScanner = true};
  live.Set(c);
  int master = -1, slave = -1;
  char name[256];
  termios raw{};
  ::cfmakeraw(&raw);
  ASSERT_EQ(::openpty(&master, &slave, name, &raw, nullptr), 0);
  fs::create_symlink(name, scannerDevice_);

  scanner::Scanner port(live);
  {
    std::jthread scanner([&](std::stop_token stop) { port.Run(stop, scannerDevice_); });
    ASSERT_TRUE(fixture::Eventually([&] { return port.Connected(); }, 5s));
    ASSERT_EQ(::write(master, "12345\r\r", 7), 7);
    ASSERT_TRUE(fixture::Eventually([&] { return port.Barcode().code == "12345\r"; }, 5s));
    port.Clear(port.Barcode().number);
    EXPECT_EQ(port.Barcode().code, "");

    ::close(master);
    ::close(slave);
    ASSERT_TRUE(fixture::Eventually([&] { return !port.Connected(); }, 5s));

    // Switched off, the scanner counts as connected and gives thirteen zeros.
    c.UseBarcodeScanner = false;
    live.Set(c);
    EXPECT_EQ(port.Barcode().code, "0000000000000") << "at once";
    ASSERT_TRUE(fixture::Eventually([&] { return port.Connected(); }, 8s));
  }  // stopping the task ends it promptly
}

// The scanner unplugged right after a code, or while it was still sending one:
// a closed code stays for the next parcel, a piece of one does not.
TEST_F(Exchange, ACodeCutOffByTheScannersLossIsDropped) {
  livesettings::LiveSettings live({});
  configuration::Configuration c{.UseBarcodeScanner = true};
  live.Set(c);
  struct Case {
    std::string sent, stored, kept;
  } cases[] = {
      {"4600000000017\r", "4600000000017", "4600000000017"},
      {"4600000000024\n", "4600000000024\n", "4600000000024\n"},
      {"46000", "46000", ""},
  };
  scanner::Scanner port(live);
  {
    std::jthread task([&](std::stop_token stop) { port.Run(stop, scannerDevice_); });
    for (const auto& k : cases) {
      SCOPED_TRACE(k.sent);
      fixture::Scanner device(dir_ / "scanner");
      ASSERT_TRUE(fixture::Eventually([&] { return port.Connected(); }, 8s));
      device.Scan(k.sent);
      ASSERT_TRUE(fixture::Eventually([&] { return port.Barcode().code == k.stored; }, 5s));
      device.Unplug();
      ASSERT_TRUE(fixture::Eventually([&] { return !port.Connected(); }, 5s));
      EXPECT_EQ(port.Barcode().code, k.kept);
    }
  }
}

TEST_F(Exchange, OneTrailingCarriageReturnIsDroppedFromACode) {
  livesettings::LiveSettings live({});
  configuration::Configuration c{.UseBarcodeScanner = true};
  live.Set(c);
  scanner::Scanner scanner(live);
  struct Case {
    std::string in, stored;
  } cases[] = {
      {"12345\r", "12345"}, {"12345\r\r", "12345\r"}, {"12345\n", "12345\n"}, {"12345\r\n", "12345\r\n"}, {"\r", ""},
      {"45\r", "45"}};
  for (const auto& k : cases) {
    scanner.Trigger(k.in);
    EXPECT_EQ(scanner.Barcode().code, k.stored) << k.in;
  }
  // Off, the code stays put behind thirteen zeros, which nothing clears.
  c.UseBarcodeScanner = false;
  live.Set(c);
  scanner::Scan off = scanner.Barcode();
  EXPECT_EQ(off.code, "0000000000000");
  scanner.Clear(off.number);
  c.UseBarcodeScanner = true;
  live.Set(c);
  EXPECT_EQ(scanner.Barcode().code, "45");
}

TEST_F(Exchange, AClearingTakesOnlyTheReadItNames) {
  livesettings::LiveSettings live({});
  configuration::Configuration c{.UseBarcodeScanner = true};
  live.Set(c);
  scanner::Scanner scanner(live);
  scanner::Scan taken = scanner.Barcode();
  EXPECT_EQ(taken.code, "");
  EXPECT_EQ(taken.number, 0u);

  scanner.Trigger("111\r");
  taken = scanner.Barcode();
  // The next parcel's code, scanned while the first is being stored.
  scanner.Trigger("222\r");
  scanner.Clear(taken.number);
  EXPECT_EQ(scanner.Barcode().code, "222");
  // The same code scanned again is a read of its own.
  scanner.Clear(scanner.Barcode().number);
  scanner.Trigger("333\r");
  taken = scanner.Barcode();
  scanner.Trigger("333\r");
  scanner.Clear(taken.number);
  EXPECT_EQ(scanner.Barcode().code, "333");
  scanner.Clear(scanner.Barcode().number);
  EXPECT_EQ(scanner.Barcode().code, "");
}

}  // namespace
