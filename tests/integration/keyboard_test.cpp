// The display heartbeat through the real binary, on a station without uinput.

#include "fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using fixture::Station;

// Moves on by one character after each match, so overlapping ones count too: "aa" is found twice
// in "aaa".
std::size_t occurrences(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(Keyboard, WithoutTheDeviceTheStationLogsOnceAndStartsNormally) {
  Station st;
  ASSERT_TRUE(st.Start()) << st.Log();
  // The log is read once this line is there, and the error must be in it exactly once.
  ASSERT_TRUE(st.WaitForLog("Back version:"));
  EXPECT_EQ(fixture::Http(st.port(), "GET", "/api/doesnotexist").status, 404u);
  std::string log = st.Log();
  EXPECT_EQ(occurrences(log, "Unknown server error : "), 1u) << log;
  EXPECT_THAT(log, ::testing::HasSubstr("Unknown server error : open " + st.Path("uinput").string() +
                                        ": no such file or directory"));
  // The missing device must not have ended the process.
  EXPECT_TRUE(st.Running());
}

}  // namespace
