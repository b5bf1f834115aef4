/*
 * Checks that EscapeControls turns control characters into visible escapes and drops line breaks
 * at the end, while tabs and UTF-8 text pass through.
 */
#include "base/logging/log.h"

#include <gtest/gtest.h>

using namespace apiserver;

namespace {

TEST(Log, NoTextStartsALineOfItsOwn) {
  // The NUL case passes its length of 8, since a view made from the literal alone would end at
  // that byte.
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"plain text", "plain text"},
      {"user\n2026/01/01 00:00:00 forged", "user\\n2026/01/01 00:00:00 forged"},
      {"a\r\nb", "a\\r\\nb"},
      {"output of a command\n", "output of a command"},
      {"two lines\n\n", "two lines"},
      {"tab\tstays", "tab\tstays"},
      {"\x1b[2Jclear", "\\x1b[2Jclear"},
      {std::string_view("nul\0byte", 8), "nul\\x00byte"},
      {"del\x7f", "del\\x7f"},
      {"кириллица", "кириллица"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(logging::detail::EscapeControls(c.in), c.out);
  }
}

}  // namespace
