/*
 * Checks that a service action runs systemctl with the right arguments and passes back its output
 * and errors. The fixture puts a small script named systemctl first on PATH, so no real unit is
 * touched. Test and script talk through the environment: ARGS names the file for the arguments,
 * STATUS sets the exit code. Both, like PATH, belong to the whole process, so the tests cannot run
 * in parallel threads.
 */
#include "tasks/services/service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace apiserver;

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// A systemctl of our own first on PATH: it records its arguments one a line
// and ends with the status the test asks for.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("service-test-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    std::ofstream(dir_ / "systemctl") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >>\"$ARGS\"; done\n"
                                         "printf 'out\\n'\nexit ${STATUS:-0}\n";
    // Without the execute permission the script could not be run as a command.
    fs::permissions(dir_ / "systemctl", fs::perms::owner_all);
    oldPath_ = ::getenv("PATH");
    ::setenv("PATH", (dir_.string() + ":" + oldPath_).c_str(), 1);
    ::setenv("ARGS", (dir_ / "args").c_str(), 1);
  }
  // PATH must be restored and STATUS cleared, or a later test would inherit a broken search path
  // or a failing exit code.
  void TearDown() override {
    ::setenv("PATH", oldPath_.c_str(), 1);
    ::unsetenv("STATUS");
    fs::remove_all(dir_);
  }
  std::string args() const {
    std::ifstream in(dir_ / "args");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir_;
  std::string oldPath_;
};

TEST_F(ServiceTest, RunsSystemctlWithTheActionAndTheUnitAsTwoArguments) {
  struct Case {
    services::Service unit;
    // A pointer to a member function lets one table cover Start, Stop and Restart.
    support::ProcessResult (services::Service::*action)() const;
    std::string args, logLine;
  } cases[] = {
      {services::kCore, &services::Service::Restart, "restart\ncore\n", "systemctl restart core"},
      {services::kCore, &services::Service::Stop, "stop\ncore\n", "systemctl stop core"},
      {services::kMeasureUpdate, &services::Service::Restart, "restart\nmesureupdate\n",
       "systemctl restart mesureupdate"},
      {services::kMeasureFail, &services::Service::Start, "start\nmesurefail\n", "systemctl start mesurefail"},
      {services::Service{"a b; 'c\""}, &services::Service::Start, "start\na b; 'c\"\n", "systemctl start a b; 'c\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logLine);
    // The script appends, so arguments from the case before would otherwise show up in this one.
    fs::remove(dir_ / "args");
    ::testing::internal::CaptureStderr();
    support::ProcessResult r = (c.unit.*c.action)();
    std::string log = ::testing::internal::GetCapturedStderr();
    // The unit with a space, semicolon and quotes must arrive as one line, which shows that no
    // shell splits or interprets it.
    EXPECT_EQ(args(), c.args);
    EXPECT_EQ(r.output, "out\n");
    EXPECT_FALSE(r.error);
    EXPECT_THAT(log, HasSubstr(" " + c.logLine + "\n"));
    EXPECT_THAT(log, Not(HasSubstr("Something go wrong")));
  }
}

TEST_F(ServiceTest, AFailingRunReturnsItsOutputAndTheError) {
  ::setenv("STATUS", "5", 1);
  ::testing::internal::CaptureStderr();
  support::ProcessResult r = services::kCore.Restart();
  std::string log = ::testing::internal::GetCapturedStderr();
  // Output printed before the failing exit is kept, not replaced by the error.
  EXPECT_EQ(r.output, "out\n");
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->text, "exit status 5");
  EXPECT_THAT(log, HasSubstr("Something go wrong:  : exit status 5"));
}

TEST_F(ServiceTest, AMissingSystemctlIsAnErrorWithNoOutput) {
  ::setenv("PATH", dir_.c_str(), 1);
  // PATH now holds just the fixture's folder, so once the script is gone not even the machine's
  // own systemctl can be found.
  fs::remove(dir_ / "systemctl");
  support::ProcessResult r = services::kCore.Start();
  EXPECT_EQ(r.output, "");
  ASSERT_TRUE(r.error);
  EXPECT_THAT(r.error->text, HasSubstr("executable file not found"));
}

}  // namespace
