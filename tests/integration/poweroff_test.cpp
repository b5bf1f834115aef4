// Power off through the real binary, which runs without the right to power the
// machine off: the call fails as it would on such a station.

#include "fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

namespace {

using namespace std::chrono_literals;
using fixture::Station;
using ::testing::HasSubstr;

// Whether the process may power the machine off (CAP_SYS_BOOT, bit 22, in its
// effective set). The test refuses to ask a process that may.
bool mayPowerOff(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("CapEff:")) return (std::stoull(line.substr(7), nullptr, 16) >> 22) & 1;
  return true;
}

TEST(PowerOff, WithoutTheRightTheCoreIsStoppedAndTheRequestEndsAfterFiveSeconds) {
  Station st;
  ASSERT_TRUE(st.Start()) << st.Log();
  ASSERT_FALSE(mayPowerOff(st.pid())) << "the station could power this machine off; not asking it to";
  const auto request = st.Path("core/request.json");
  ASSERT_FALSE(std::filesystem::exists(request));

  auto asked = std::chrono::steady_clock::now();
  auto reply = std::async(std::launch::async, [&] { return fixture::Http(st.port(), "GET", "/api/poweroff/"); });
  ASSERT_TRUE(fixture::Eventually([&] { return std::filesystem::exists(request); }, 4s))
      << "the core is told first, well before the wait ends";
  EXPECT_EQ(st.ReadFile("core/request.json"), R"({"COMMAND":"APPLICATION_STOP"})");
  EXPECT_EQ(reply.wait_for(0s), std::future_status::timeout);

  auto r = reply.get();
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 5s);
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body, "");
  EXPECT_THAT(st.Log(), HasSubstr(" PowerOff error: operation not permitted\n"));
  EXPECT_TRUE(st.Running());
}

}  // namespace
