/*
 * Checks which gpio commands the lights functions run and when they run none. Most tests put a
 * Recorder behind the run callback of Lights, which stores each command as one line. The state
 * that matters is lastColor: asking for the same colour again runs nothing, and turning the lights
 * off forgets it. The last test keeps the default callback and puts a script named gpio first on
 * PATH.
 */
#include "tasks/lights/lights.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <string>
#include <vector>

using namespace apiserver;

namespace {

enum class Ask { Green, Red, Off };

// The gpio runs of one change of colour, as a reader of the board's wiring
// expects them: both lights off, then the new one on.
std::vector<std::string> change(int pin) {
  // change(2) is green and change(3) is red. For pin 2 the list ends with "gpio mode 2 out" and
  // "gpio write 2 1".
  return {"gpio mode 3 out",
          "gpio mode 2 out",
          "gpio write 3 0",
          "gpio write 2 0",
          "gpio mode " + std::to_string(pin) + " out",
          "gpio write " + std::to_string(pin) + " 1"};
}

std::vector<std::string> Concat(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The callback captures this, so a Recorder must outlive the Lights it hands out and must not be
// moved meanwhile.
struct Recorder {
  std::vector<std::string> runs;
  std::string failWith;  // every run fails with this error when set
  lights::Lights Lights() {
    lights::Lights l;
    l.run = [this](const std::vector<std::string>& argv) {
      std::string line;
      for (const auto& a : argv) line += (line.empty() ? "" : " ") + a;
      // The line is stored before the error is set, so failed runs are recorded too.
      runs.push_back(line);
      support::ProcessResult r;
      if (!failWith.empty()) r.error = errors::Error{failWith};
      return r;
    };
    return l;
  }
};

// Takes the Lights by reference because lastColor has to carry over from one call to the next.
void ask(lights::Lights& l, Ask a) {
  switch (a) {
    case Ask::Green:
      return lights::BlinkGreenLight(l);
    case Ask::Red:
      return lights::BlinkRedLight(l);
    case Ask::Off:
      return lights::TurnOffLights(l);
  }
}

TEST(Lights, RunGpioOnlyOnAChangeOfColour) {
  struct Case {
    const char* name;
    std::vector<Ask> asks;
    std::vector<std::string> runs;
    int lastColor;
  } cases[] = {
      {"idle twice: one change, then nothing", {Ask::Green, Ask::Green}, change(2), 2},
      {"idle then measure: both green", {Ask::Green, Ask::Green, Ask::Green}, change(2), 2},
      {"green, red, green", {Ask::Green, Ask::Red, Ask::Green}, Concat({change(2), change(3), change(2)}), 2},
      {"red first switches from the start state", {Ask::Red, Ask::Red}, change(3), 3},
      {"off forgets the colour",
       {Ask::Green, Ask::Off, Ask::Green},
       Concat({change(2), {"gpio mode 3 out", "gpio mode 2 out", "gpio write 3 0", "gpio write 2 0"}, change(2)}),
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder rec;
    auto lights = rec.Lights();
    for (Ask a : c.asks) ask(lights, a);
    EXPECT_EQ(rec.runs, c.runs);
    EXPECT_EQ(lights.lastColor, c.lastColor);
  }
}

TEST(Lights, AFailedRunIsLoggedAndTheSequenceGoesOn) {
  Recorder rec;
  rec.failWith = "exec: \"gpio\": executable file not found in $PATH";
  auto lights = rec.Lights();
  ::testing::internal::CaptureStderr();
  lights::BlinkRedLight(lights);
  // The second call adds no runs: lastColor is already 3 although all six commands failed.
  lights::BlinkRedLight(lights);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(rec.runs, change(3)) << "a failed switch is not repeated for the same colour";
  EXPECT_EQ(lights.lastColor, 3);
  std::size_t lines = 0;
  // Counts the matches by searching on from one past the last hit; six failed runs must give six
  // log entries.
  for (std::size_t at = 0; (at = log.find("GPIO: Error:  : exec: \"gpio\"", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 6u) << log;
}

TEST(Lights, TheStationsLightsUseTheGpioTool) {
  // Against a real run: a gpio stand-in on PATH records its arguments.
  char tmpl[] = "/tmp/lights-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  std::string script = dir + "/gpio";
  {
    FILE* f = std::fopen(script.c_str(), "w");
    // "$*" leaves out the program name, so the recorded lines lack "gpio". The extra echo gives
    // the tool some output of its own.
    std::fprintf(f, "#!/bin/sh\necho \"$*\" >> %s/calls\necho noise\n", dir.c_str());
    std::fclose(f);
  }
  ::chmod(script.c_str(), 0755);
  // Copied into a string because setenv may invalidate the pointer getenv returned.
  std::string oldPath = std::getenv("PATH");
  ::setenv("PATH", (dir + ":" + oldPath).c_str(), 1);
  lights::Lights station;  // as a Station holds them
  lights::BlinkGreenLight(station);
  lights::BlinkGreenLight(station);
  ::setenv("PATH", oldPath.c_str(), 1);
  std::string calls;
  {
    FILE* f = std::fopen((dir + "/calls").c_str(), "r");
    ASSERT_NE(f, nullptr);
    char buf[512];
    std::size_t n = std::fread(buf, 1, sizeof buf, f);
    calls.assign(buf, n);
    std::fclose(f);
  }
  std::filesystem::remove_all(dir);
  EXPECT_EQ(calls, "mode 3 out\nmode 2 out\nwrite 3 0\nwrite 2 0\nmode 2 out\nwrite 2 1\n");
}

}  // namespace
