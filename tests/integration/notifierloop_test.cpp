// The notifier's loop in-process, with its waits a hundred times shorter: what
// takes half a minute at the station (the core's silence) takes a fraction of
// a second here. The lights go through the fake gpio tool.

#include "base/settings/settings.h"
#include "base/settings/timings.h"
#include "fixture.h"
#include "store/db/open.h"
#include "tasks/delivery/courier.h"
#include "tasks/hub/hub.h"
#include "tasks/notifier/notifier.h"
#include "tasks/scanner/scanner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

using namespace apiserver;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kIdle = R"({"state":"idle","deliveredto1c":""})";
const std::string kBackendFail = R"({"state":"server_error","error":"backend_fail","deliveredto1c":""})";

// A front end that takes every frame at once and keeps it for the test.
struct Front : hub::WebSocketClient {
  void SendText(std::shared_ptr<const std::string> frame, hub::WriteDone done) override {
    {
      std::lock_guard lock(mu);
      frames.push_back(*frame);
    }
    arrived.notify_all();
    done({});
  }
  bool IsOpen() const override { return true; }
  void Close() override {}
  std::string Name() const override { return "front"; }

  // The next frame within timeout, or none.
  std::optional<std::string> Read(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu);
    if (!arrived.wait_for(lock, timeout, [&] { return !frames.empty(); })) return std::nullopt;
    std::string f = std::move(frames.front());
    frames.pop_front();
    return f;
  }

  std::mutex mu;
  std::condition_variable arrived;
  std::deque<std::string> frames;
};

class NotifierLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    scanner_.SetConnected(true);
    hub_.clients.push_back(front_);
  }

  void Reading(std::string_view json) const {
    std::ofstream(dir_ / "core/.automesure.tmp") << json;
    fs::rename(dir_ / "core/.automesure.tmp", dir_ / "core/automesure.json");
  }
  std::vector<std::string> GpioCalls() const {
    std::ifstream in(dir_ / "fake/calls.log");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
      if (line.starts_with("gpio ")) out.push_back(line);
    return out;
  }

  fixture::InProcessDir scratch_{"notifier"};
  const fs::path& dir_ = scratch_.path();
  const settings::TomlAppConfig config_ = scratch_.Config();
  std::unique_ptr<db::Pool> pool_ = db::OpenDatabase((dir_ / "station.db").string()).value();
  hub::Hub hub_;
  lights::Lights lights_;
  livesettings::LiveSettings live_{config_.OneSIntegration};
  photo::PhotoFolder photos_{config_.Webserver.StaticPhotoPath};
  scanner::Scanner scanner_{live_};
  notifier::Counts counts_;
  // Never started: no parcel is measured here.
  httpclient::Client http_;
  delivery::Courier courier_{*pool_, http_, live_, config_.OneSIntegration.ReplyTimeout, settings::Timings{}};
  std::shared_ptr<Front> front_ = std::make_shared<Front>();
};

TEST_F(NotifierLoop, ASilentCoreIsReportedUntilItSpeaksAgain) {
  settings::Timings t;
  t.coreStartWait = 100ms;
  t.pollPause = 1ms;
  t.messagePause = 1ms;
  const auto silence = t.coreStartWait + t.silentPollLimit * t.pollPause;
  auto start = std::chrono::steady_clock::now();
  std::jthread notifier([&](std::stop_token stop) {
    notifier::Run(stop, t, config_, *pool_, photos_, hub_, lights_, scanner_, courier_, counts_);
  });

  auto first = front_->Read(10s);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, kBackendFail);
  EXPECT_GT(std::chrono::steady_clock::now() - start, silence)
      << "nothing goes out before the core's start-up time and 250 polls";
  for (int i = 0; i < 5; ++i) EXPECT_EQ(front_->Read(1s).value_or(""), kBackendFail);

  Reading(R"({"MEASURE_ERROR_EMPTY_W":true})");
  // Messages already on their way may come first.
  std::optional<std::string> got;
  for (int i = 0; i < 2000 && got != kIdle; ++i) got = front_->Read(1s);
  EXPECT_EQ(got.value_or(""), kIdle);
  // The counter starts again: silence is not reported for the next 250 polls.
  // The lights follow the broadcast: red, then green, and nothing since.
  EXPECT_TRUE(fixture::Eventually([&] { return GpioCalls().size() == 12u; }, 2s));
  std::this_thread::sleep_for(t.silentPollLimit * t.pollPause / 2);
  EXPECT_EQ(GpioCalls().size(), 12u) << "red, then green, and nothing since";
}

}  // namespace
