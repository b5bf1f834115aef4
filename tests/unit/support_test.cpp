/*
 * Checks the small helpers that the rest of the program leans on: running external commands,
 * comparing and cleaning texts, sleeping until told to stop, reporting errors and loading shared
 * libraries on demand. Most tests walk a table of inputs and expected results. The command tests
 * start real programs and compare the output lines, the error and the log, which is captured from
 * standard error. The tests of request handling follow a body from parsing to validation and check
 * that a failure is both logged and put into the reply.
 */
#include "base/support/support.h"

#include "api/request.h"
#include "base/errors/check.h"
#include "base/support/lazylibrary.h"
#include "base/support/text.h"
#include "domain/erp/soapauthdata.h"
#include "domain/measurement/measurement.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

using namespace apiserver;

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Output is cut at each line feed and the last piece is kept even when empty: "x\ny\n" gives three
// lines, and no output at all gives one empty line. In the last case printf repeats its format for
// each argument, and $HOME, the quotes and * arrive unchanged because no shell stands in between.
TEST(ExecuteCommand, SplitsOutputAtEveryLineFeed) {
  struct Case {
    std::vector<support::Arg> command;
    std::vector<std::string> lines;
  } cases[] = {
      {{"printf", "x\ny\n"}, {"x", "y", ""}},
      {{"printf", "x\ny"}, {"x", "y"}},
      {{"printf", ""}, {""}},
      {{"printf", "%s|", "a b", "$HOME", "'q'", "*"}, {"a b|$HOME|'q'|*|"}},
  };
  for (const auto& c : cases) {
    auto r = support::ExecuteCommand(c.command);
    EXPECT_TRUE(r.ok);
    EXPECT_FALSE(r.error);
    EXPECT_EQ(r.lines, c.lines);
  }
}

TEST(ExecuteCommand, AFixedLineIsSplitAtEachBlank) {
  auto r = support::ExecuteCommand("echo -n a  b");
  ASSERT_TRUE(r.ok);
  EXPECT_THAT(r.lines, ElementsAre("a  b"));  // the empty element between two blanks is an argument of its own
}

TEST(ExecuteCommand, ReportsFailures) {
  // Four ways to fail: a non-zero exit, a name not found in the search path, a path that cannot be
  // started, and death by a signal. Output written before the failure is still returned, so "out"
  // is kept, while the text sent to standard error is not among the lines.
  struct Case {
    std::vector<support::Arg> command;
    std::string error;
    std::vector<std::string> lines;
  } cases[] = {
      {{"sh", "-c", "echo out; echo err >&2; exit 3"}, "exit status 3", {"out", ""}},
      {{"no-such-program-here"}, "exec: \"no-such-program-here\": executable file not found in $PATH", {""}},
      {{"/no/such/program"}, "fork/exec /no/such/program: no such file or directory", {""}},
      {{"sh", "-c", "kill -9 $$"}, "signal: killed", {""}},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    auto r = support::ExecuteCommand(c.command);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(r.ok);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->text, c.error);
    EXPECT_EQ(r.lines, c.lines);
    EXPECT_THAT(log, HasSubstr(c.error));
  }
}

TEST(ExecuteCommand, MasksPasswordsInTheLogOnly) {
  ::testing::internal::CaptureStderr();
  // The argument has a blank in it. It must reach the program as one piece, and the log must hide
  // all of it, hence the search for "hunter" alone below.
  auto r = support::ExecuteCommand({"echo", "psk", support::Password("hunter 2")});
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok);
  EXPECT_THAT(r.lines, ElementsAre("psk hunter 2", ""));
  EXPECT_THAT(log, HasSubstr(" echo psk ********\n"));
  EXPECT_THAT(log, ::testing::Not(HasSubstr("hunter")));
}

TEST(ExecuteCommand, ChildInheritsNoDescriptorAndReadsNothing) {
  int fd = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  // Descriptors 0 to 2 are the standard streams, so one opened here is at least 3. Without this
  // the list printed by the child would prove nothing.
  ASSERT_GE(fd, 3);
  // The closing cat reads standard input to its end. It finishes at once only because the child's
  // input is empty; with an inherited terminal the test would hang.
  auto r = support::ExecuteCommand({"sh", "-c", "ls /proc/self/fd | sort -n | tr '\\n' ' '; cat"});
  ::close(fd);
  ASSERT_TRUE(r.ok);
  // 0, 1, 2 and the descriptor ls opens to read the folder.
  EXPECT_THAT(r.lines.front(), ::testing::MatchesRegex("0 1 2 3? ?"));
}

TEST(EqualFold, FoldsAsciiLettersOnly) {
  struct Case {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"", "", true},
      {"Content-Type", "content-TYPE", true},
      {"bytes", "BYTES", true},
      {"api", "apis", false},
      {"api", "", false},
      // Only letters fold: neither "@" and "`" nor "-" and CR are one letter in two cases.
      {"a@b", "a`b", false},
      {"100-continue", "100\rcontinue", false},
      {"[x]", "{x}", false},
      // Bytes beyond ASCII compare as they are, whatever the locale.
      {"\xc3\x89t\xc3\xa9", "\xc3\xa9T\xc3\xa9", false},
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9T\xc3\xa9", true},
  };
  // Each pair is compared both ways round, since a fold applied to one side only could pass in one
  // order and fail in the other.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + std::string(c.b));
    EXPECT_EQ(support::EqualFold(c.a, c.b), c.equal);
    EXPECT_EQ(support::EqualFold(c.b, c.a), c.equal);
  }
}

TEST(CleanPath, RemovesWhatNamesNoFolder) {
  // A ".." cancels the folder before it. With none left it stays in a relative path, so "a/../.."
  // gives "..", but it is dropped at the root, so "/../x" gives "/x". An empty path becomes ".",
  // and a slash at the end goes unless it is the root itself.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"./photos/", "photos"},
      {"photos//temp/./x.png", "photos/temp/x.png"},
      {"a/b/../c", "a/c"},
      {"../x", "../x"},
      {"/../x", "/x"},
      {"", "."},
      {"a/../..", ".."},
      {"/", "/"},
      {"/srv/photos/", "/srv/photos"},
      {"a/.", "a"},
      {"..//../", "../.."},
      {"/a/b/../../..", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(support::CleanPath(c.in), c.out) << c.in;
}

TEST(SleepFor, EndsWhenStopIsRequested) {
  std::stop_source source;
  // True means that the whole time has passed, false that a stop ended the sleep.
  EXPECT_TRUE(support::SleepFor(source.get_token(), std::chrono::milliseconds(1)));
  // Asked from another thread mid-sleep: it wakes instead of sleeping an hour.
  std::jthread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    source.request_stop();
  });
  EXPECT_FALSE(support::SleepFor(source.get_token(), std::chrono::hours(1)));
  // The stop was already requested before this call, so it must return at once; a stop stays
  // requested for good.
  EXPECT_FALSE(support::SleepFor(source.get_token(), std::chrono::hours(1)));
}

TEST(GetDefaultIfEmpty, FillsOnlyEmptyTexts) {
  std::string empty, set = "v";
  support::GetDefaultIfEmpty(empty, "d");
  support::GetDefaultIfEmpty(set, "d");
  EXPECT_EQ(empty, "d");
  EXPECT_EQ(set, "v");
}

TEST(RequestRoutines, ParseJSONAndValidateAnswerFailures) {
  http::Context ok;
  ok.body = R"({"URL":"x"})";
  erp::SOAPAuthData s;
  EXPECT_TRUE(api::ParseJSON(ok, s));
  EXPECT_EQ(s.Url, "x");
  EXPECT_EQ(ok.status, 200u);
  EXPECT_EQ(ok.reply, "");

  http::Context bad;
  // The body is well-formed JSON, so the failure comes from fitting it into the record. The reply
  // is a JSON object listing the messages, and the same text goes to the log.
  bad.body = R"({"weight":5})";
  measurement::Measurement m;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(api::ParseJSON(bad, m));
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(bad.status, 500u);
  EXPECT_THAT(bad.reply, ::testing::StartsWith(R"({"error_field_name":[")"));
  EXPECT_THAT(log, HasSubstr("failed at ParseJSON: {\"error_field_name\":["));

  http::Context v;
  ::testing::internal::CaptureStderr();
  // s still holds the URL "x" from the first part: it parsed without trouble, because parsing does
  // not judge the content. Only validation refuses it.
  EXPECT_FALSE(api::Validate(v, s));  // "x" has no scheme
  log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(v.status, 500u);
  EXPECT_EQ(
      v.reply,
      R"({"error_field_name":["Key: 'SOAPAuthData.Url' Error:Field validation for 'Url' failed on the 'url' tag"]})");
  EXPECT_THAT(log, HasSubstr("failed at Validate: {\"error_field_name\""));

  http::Context fine;
  EXPECT_TRUE(api::Validate(fine, erp::SOAPAuthData{.Url = "http://erp/ws"}));
  EXPECT_EQ(fine.reply, "");
}

TEST(Errors, ResponseErrorAndCheckError) {
  EXPECT_EQ(errors::ResponseError(errors::Error{"No row affected"}), R"({"error_field_name":["No row affected"]})");
  EXPECT_EQ(errors::ResponseError(errors::Error{"a\n<b>&"}), R"({"error_field_name":["a\n\u003cb\u003e\u0026"]})");

  ::testing::internal::CaptureStderr();
  // An empty optional means no error and must log nothing. The pattern below has to match the
  // entire log, so a line from this call would fail the test.
  errors::CheckError(std::optional<errors::Error>{}, errors::kUnableToReadFile);
  errors::CheckError(errors::Error{"x"}, errors::kUnableToReadFile);
  std::string log = ::testing::internal::GetCapturedStderr();
  // The constant ends with a blank and the separator starts with one, hence the two blanks before
  // the colon.
  EXPECT_THAT(
      log, ::testing::MatchesRegex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} Unable to read file  : x\n"));
  EXPECT_EQ(errors::kUnableToReadFile.Err().text, "Unable to read file ");
}

TEST(LazyLibrary, LoadsOnceAndSaysWhyItCannot) {
  struct Case {
    const char* soname;
    const char* initialise;
    const char* found;  // a function of the loaded library; null: it does not load
    const char* error;  // the start of the error text
  };
  // The cases are: a library with an initialising function, one without, one that does not exist,
  // and one that loads but lacks the named function. The last also counts as not loaded, and its
  // error names the function and the library.
  for (const Case& c : {Case{"libc.so.6", "getpid", "getpid", ""}, Case{"libz.so.1", nullptr, "zlibVersion", ""},
                        Case{"libnothing.so.9", nullptr, nullptr, "cannot load libnothing.so.9: "},
                        Case{"libz.so.1", "no_such_function", nullptr, "cannot find no_such_function in libz.so.1"}}) {
    support::LazyLibrary library(c.soname, c.initialise);
    // A failure is remembered like a success, so the second call must repeat the same error text.
    for (int call = 0; call < 2; ++call) {  // the second call gives the first one's outcome
      auto loaded = library.Load();
      if (c.found != nullptr) {
        EXPECT_TRUE(loaded) << c.soname << ": " << loaded.error().text;
        EXPECT_NE(library.Symbol(c.found), nullptr);
      } else {
        ASSERT_FALSE(loaded) << c.soname;
        EXPECT_THAT(loaded.error().text, StartsWith(c.error));
      }
    }
  }
}

}  // namespace
