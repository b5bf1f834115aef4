// The validators, revalidation and compression of static replies.

#include "http/staticreply.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

using namespace apiserver;

namespace {

using http::StaticRequest;

TEST(StaticReply, HttpTimesRoundTripAndRejectOtherForms) {
  // The number counts seconds since 1970 in UTC, and the two calls here are each other's inverse.
  // The text names its zone as GMT, so the result does not depend on the local zone of the
  // machine.
  EXPECT_EQ(http::HttpTime(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(http::ParseHttpTime("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
  // In turn: an empty text, a text that is no date, a date without its zone, and a whole date with
  // something after it. Each gives -1, the one failure value, so the parser has to match the text
  // to its very end.
  for (const char* bad : {"", "yesterday", "Sun, 06 Nov 1994 08:49:37", "Sun, 06 Nov 1994 08:49:37 GMT x"})
    EXPECT_EQ(http::ParseHttpTime(bad), -1) << bad;
}

TEST(StaticReply, NotModifiedFollowsTheTagFirstThenTheDate) {
  // The quotes belong to the tag itself, so the header texts below carry them too.
  const std::string tag = "\"1f-5\"";
  const std::time_t modified = 784111777;
  struct Case {
    const char* what;
    StaticRequest req;
    bool notModified;
  } cases[] = {
      {"nothing asked", {}, false},
      {"same tag", {.ifNoneMatch = "\"1f-5\""}, true},
      {"weak form of the same tag", {.ifNoneMatch = "W/\"1f-5\""}, true},
      {"one of a list", {.ifNoneMatch = "\"a\", \"1f-5\""}, true},
      {"any", {.ifNoneMatch = "*"}, true},
      {"other tag", {.ifNoneMatch = "\"1f-6\""}, false},
      // A tag decides alone, even when the date would say otherwise.
      {"other tag, same date", {.ifNoneMatch = "\"x\"", .ifModifiedSince = "Sun, 06 Nov 1994 08:49:37 GMT"}, false},
      {"same date", {.ifModifiedSince = "Sun, 06 Nov 1994 08:49:37 GMT"}, true},
      {"later date", {.ifModifiedSince = "Mon, 07 Nov 1994 08:49:37 GMT"}, true},
      {"earlier date", {.ifModifiedSince = "Sun, 06 Nov 1994 08:49:36 GMT"}, false},
      {"unreadable date", {.ifModifiedSince = "soon"}, false},
  };
  // An empty field counts as a header that was not sent. For the dates the limit is inclusive: the
  // same second gives true, one second earlier (08:49:36 against 08:49:37) gives false, and a date
  // that cannot be read is treated as if none was given.
  for (const auto& c : cases) EXPECT_EQ(http::NotModified(c.req, tag, modified), c.notModified) << c.what;
}

TEST(StaticReply, GzipIsTakenUnlessWeighedZero) {
  struct Case {
    const char* header;
    bool gzip;
  } cases[] = {{"", false},         {"gzip", true},         {"gzip, deflate, br", true}, {"deflate, GZIP", true},
               {"gzip;q=0", false}, {"gzip; q=0.0", false}, {"gzip;q=0.5", true},        {"x-gzip2", false},
               {"identity", false}};
  // The name is matched whole and in either case, so "GZIP" counts and "x-gzip2" does not. A
  // weight of zero refuses it in both spellings, "0" and "0.0", while 0.5 still accepts it.
  for (const auto& c : cases) EXPECT_EQ(http::AcceptsGzip(c.header), c.gzip) << c.header;
}

TEST(StaticReply, CompressedTextUnpacksToTheOriginal) {
  std::string text;
  // The lines differ only in their number, which is what lets the size check below ask for less
  // than a quarter of the original.
  for (int i = 0; i < 200; ++i) text += "const line" + std::to_string(i) + " = \"measuring station\";\n";
  auto packed = http::Gzip(text);
  ASSERT_TRUE(packed);
  EXPECT_LT(packed->size(), text.size() / 4);
  z_stream z{};
  // 15 is the largest window size, and adding 16 makes zlib accept a gzip wrapper only. A bare
  // deflate or zlib stream would fail in inflate.
  ASSERT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
  // The 16 spare bytes leave room for a slightly longer result, which then shows up as a
  // difference in the comparison.
  std::string out(text.size() + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed->data()));
  z.avail_in = static_cast<uInt>(packed->size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  // Cut to what inflate produced; the spare zero bytes would otherwise make the texts differ.
  out.resize(z.total_out);
  inflateEnd(&z);
  EXPECT_EQ(out, text);

  // A parameter after the type, such as the charset, must not hide the type. SVG is text although
  // its name starts with "image/".
  for (const char* type : {"text/html; charset=utf-8", "application/javascript", "text/css", "image/svg+xml"})
    EXPECT_TRUE(http::Compressible(type)) << type;
  for (const char* type : {"image/png", "application/octet-stream", "image/jpeg"})
    EXPECT_FALSE(http::Compressible(type)) << type;
}

}  // namespace
