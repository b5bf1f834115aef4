/*
 * Checks the power-off sequence without touching the machine. The handler gets its system calls as
 * functions from a fake, which notes each call with the time on its own clock. The tests then
 * compare the recorded order, the times, the log and the reply.
 */
#include "api/power.h"

#include "base/settings/timings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace apiserver;

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Records each system call with the time a fake clock shows; only sleeping moves it.
struct FakeSystem {
  std::chrono::milliseconds now{0};
  std::vector<std::pair<std::string, std::chrono::milliseconds>> calls;
  std::optional<errors::Error> powerOffFails;

  // The functions hold a pointer to this object, so it must outlive the handler's run. The stop
  // time comes from the default settings, which ties the tests to that default.
  api::PowerOffSystem Make() {
    return {
        .writeToCore = [this](std::string_view r) { calls.emplace_back("write " + std::string(r), now); },
        .sleep = [this](std::chrono::milliseconds d) { now += d; },
        .coreStopTime = settings::Timings{}.coreStopTime,
        .sync = [this] { calls.emplace_back("sync", now); },
        .powerOff =
            [this] {
              calls.emplace_back("poweroff", now);
              return powerOffFails;
            },
    };
  }
};

TEST(PowerOff, StopsTheCoreWaitsFiveSecondsSyncsThenPowersOff) {
  FakeSystem sys;
  http::Context c;
  api::PowerOff(c, sys.Make());
  using Call = std::pair<std::string, std::chrono::milliseconds>;
  // Sleeping is not recorded but moves the clock from 0 to 5000 ms, so the time at "sync" proves
  // the wait came before it.
  EXPECT_THAT(sys.calls, ElementsAre(Call{R"(write {"COMMAND":"APPLICATION_STOP"})", 0ms}, Call{"sync", 5000ms},
                                     Call{"poweroff", 5000ms}));
}

TEST(PowerOff, AFailedPowerOffIsLoggedAndAnsweredWithAnEmptyOk) {
  FakeSystem sys;
  sys.powerOffFails = errors::Error{"operation not permitted"};
  http::Context c;
  ::testing::internal::CaptureStderr();
  api::PowerOff(c, sys.Make());
  std::string log = ::testing::internal::GetCapturedStderr();
  // The client sees no sign of the failure; it shows in the log alone.
  EXPECT_EQ(c.status, 200u);
  EXPECT_EQ(c.reply, "");
  EXPECT_THAT(log, HasSubstr(" PowerOff error: operation not permitted\n"));
  ASSERT_EQ(sys.calls.size(), 3u);
}

}  // namespace
