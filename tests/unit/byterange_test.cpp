/*
 * Tests three parts of answering a request: reading a Range header against a file size, turning a
 * finished handler context into a reply, and writing the head of that reply. A range ends in one
 * of three ways: it is honoured with a 206, refused with a 416, or ignored so that the whole body
 * goes out. The head is checked as text, and once by letting Boost.Beast parse it back.
 */
#include "http/byterange.h"

#include "http/reply.h"

#include <gtest/gtest.h>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <memory>
#include <string>

using namespace apiserver;

namespace {

using http::ByteRange;
using Kind = http::ByteRange::Kind;

// Positions count from zero and include both ends. With 10 bytes, "-3" means the last three, 10 -
// 3 = 7 up to 9, and an end past the file is cut to 9 even when the number is too big for 64 bits.
// A start at or past the size is unsatisfiable, as is any range of an empty file. Reversed,
// malformed or multiple ranges are ignored.
TEST(ParseRange, HonoursOneRangeAndIgnoresWhatItDoesNotUnderstand) {
  struct Case {
    std::string header;
    std::uint64_t size;
    // An empty initializer stands for the default kind, a header that is ignored.
    ByteRange want;
  } cases[] = {
      {"bytes=0-4", 10, {Kind::Partial, 0, 4}},
      {"bytes=5-", 10, {Kind::Partial, 5, 9}},
      {"bytes=-3", 10, {Kind::Partial, 7, 9}},
      {"bytes=-20", 10, {Kind::Partial, 0, 9}},
      {"bytes=0-100", 10, {Kind::Partial, 0, 9}},
      {"bytes=9-9", 10, {Kind::Partial, 9, 9}},
      {"BYTES=0-0", 10, {Kind::Partial, 0, 0}},
      {" bytes = 1 - 2 ", 10, {Kind::Partial, 1, 2}},
      {"bytes=0-99999999999999999999999", 10, {Kind::Partial, 0, 9}},
      {"bytes=10-", 10, {Kind::Unsatisfiable}},
      {"bytes=10-20", 10, {Kind::Unsatisfiable}},
      {"bytes=99999999999999999999999-", 10, {Kind::Unsatisfiable}},
      {"bytes=-0", 10, {Kind::Unsatisfiable}},
      {"bytes=0-", 0, {Kind::Unsatisfiable}},
      {"bytes=-1", 0, {Kind::Unsatisfiable}},
      {"", 10, {}},
      {"bytes=0-1,3-4", 10, {}},
      {"bytes=0-1, 20-30", 10, {}},
      {"bytes=4-2", 10, {}},
      {"bytes=a-b", 10, {}},
      {"bytes=+1-2", 10, {}},
      {"bytes=1-+2", 10, {}},
      {"bytes=", 10, {}},
      {"bytes=-", 10, {}},
      {"bytes=5", 10, {}},
      {"items=0-1", 10, {}},
      {"0-1", 10, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header + " of " + std::to_string(c.size));
    auto got = http::ParseRange(c.header, c.size);
    EXPECT_EQ(got.kind, c.want.kind);
    // The positions are compared only for a partial range; for the other kinds the table gives
    // none.
    if (c.want.kind == Kind::Partial) {
      EXPECT_EQ(got.first, c.want.first);
      EXPECT_EQ(got.last, c.want.last);
    }
  }
}

TEST(ReplyFromContext, AppliesARangeOnlyToAFileReplyThatSucceeded) {
  struct Case {
    std::string name;
    unsigned status;
    bool isFile;
    std::string range;
    unsigned wantStatus;
    std::string wantBody;
    // The reply's extra headers joined as "name: value" lines; empty means there must be none.
    std::string wantHeaders;
  } cases[] = {
      {"partial", 200, true, "bytes=2-4", 206, "234", "Content-Range: bytes 2-4/10\n"},
      {"suffix", 200, true, "bytes=-2", 206, "89", "Content-Range: bytes 8-9/10\n"},
      {"past the end", 200, true, "bytes=10-", 416, "Range Not Satisfiable", "Content-Range: bytes */10\n"},
      {"several ranges", 200, true, "bytes=0-1,4-5", 200, "0123456789", ""},
      {"no range", 200, true, "", 200, "0123456789", ""},
      {"not a file", 200, false, "bytes=2-4", 200, "0123456789", ""},
      {"a failure", 500, true, "bytes=2-4", 500, "0123456789", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    http::Context ctx;
    ctx.status = c.status;
    ctx.isFile = c.isFile;
    ctx.range = c.range;
    // Each byte is the digit of its own offset, so the range 2-4 must read "234".
    ctx.reply = "0123456789";
    ctx.contentType = "text/csv; charset=utf-8";
    auto r = http::ReplyFromContext(std::move(ctx), false);
    EXPECT_EQ(r.status, c.wantStatus);
    EXPECT_EQ(r.body, c.wantBody);
    std::string headers;
    for (const auto& [name, value] : r.headers) headers += name + ": " + value + "\n";
    EXPECT_EQ(headers, c.wantHeaders);
    // The length follows the body really sent: 3 for the range 2-4, not the 10 of the whole file.
    EXPECT_EQ(r.ContentLength(), c.wantBody.size());
  }
}

// The head as it goes out on the wire.
std::string headOf(const http::Reply& r, bool close, bool keepAliveHeader) {
  // Starts out filled, so a WriteHead that appended instead of replacing would fail the checks on
  // how the head begins.
  std::string head = "left from the reply before";
  http::WriteHead(head, r, close, keepAliveHeader);
  return head;
}

TEST(WriteHead, WritesDateAndLengthButNoServer) {
  auto r = http::TextReply(404, "Cannot GET /x");
  std::string head = headOf(r, false, false);
  EXPECT_TRUE(head.starts_with("HTTP/1.1 404 Not Found\r\nDate: ")) << head;
  EXPECT_NE(head.find(" GMT\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nContent-Type: text/plain; charset=utf-8\r\n"), std::string::npos) << head;
  // "Cannot GET /x" is 13 bytes long.
  EXPECT_NE(head.find("\r\nContent-Length: 13\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.find("Server"), std::string::npos) << head;
  EXPECT_EQ(head.find("Connection"), std::string::npos) << head;
  EXPECT_TRUE(head.ends_with("\r\n\r\n")) << head;

  // With both flags off the head above has no Connection field; each flag brings in its own value.
  EXPECT_NE(headOf(r, true, false).find("\r\nConnection: close\r\n"), std::string::npos);
  EXPECT_NE(headOf(r, false, true).find("\r\nConnection: keep-alive\r\n"), std::string::npos);

  // A HEAD reply announces the length of the body it leaves out.
  r.headOnly = true;
  EXPECT_NE(headOf(r, false, false).find("\r\nContent-Length: 13\r\n"), std::string::npos);

  auto empty = http::TextReply(204, "");
  // A 204 reply has no body, and its head must not announce a length, not even zero.
  EXPECT_EQ(headOf(empty, false, false).find("Content-Length"), std::string::npos);

  // No status of more than three digits goes out.
  EXPECT_TRUE(headOf(http::TextReply(1000, ""), false, false).starts_with("HTTP/1.1 500 Internal Server Error\r\n"));
  // Three digits are enough to go out unchanged, even where no reason phrase is known; 1000 above
  // was replaced by 500.
  EXPECT_TRUE(headOf(http::TextReply(299, ""), false, false).starts_with("HTTP/1.1 299 <unknown-status>\r\n"));

  // What a client's parser reads back is what the reply said.
  r = http::TextReply(201, "made");
  r.headers = {{"Location", "/api/x/1"}};
  std::string wire = headOf(r, false, false) + "made";
  boost::beast::http::response_parser<boost::beast::http::string_body> parser;
  boost::beast::error_code ec;
  // put takes the head in one call and the body in the next.
  for (std::string_view left = wire; !left.empty() && !parser.is_done();) {
    // put returns how many bytes it used. Dropping those leaves the rest for the next call, and
    // the loop ends when the parser is done or nothing is left.
    left.remove_prefix(parser.put(boost::asio::buffer(left.data(), left.size()), ec));
    ASSERT_FALSE(ec) << ec.message();
  }
  ASSERT_TRUE(parser.is_done());
  EXPECT_EQ(parser.get().result_int(), 201u);
  EXPECT_EQ(parser.get()["Location"], "/api/x/1");
  EXPECT_EQ(parser.get().body(), "made");
}

TEST(WriteHead, FramesAStreamAndKeepsTheFieldsInOrder) {
  http::Reply r;
  r.contentType = "text/csv; charset=utf-8";
  // The head depends on the stream being there, not on what it yields, so one that ends at once
  // will do.
  r.stream = std::make_shared<http::BodyStream>([](std::string&) { return http::Piece::Last; });
  // Two cookies share a name and must stay two lines in this order; a map keyed by name would lose
  // one.
  r.headers = {{"Content-Disposition", "attachment; filename=\"x.csv\""}, {"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}};
  std::string head = headOf(r, false, false);
  EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
  auto chunked = head.find("\r\nTransfer-Encoding: chunked\r\n");
  auto disposition = head.find("\r\nContent-Disposition: attachment; filename=\"x.csv\"\r\n");
  auto first = head.find("\r\nSet-Cookie: a=1\r\n");
  auto second = head.find("\r\nSet-Cookie: b=2\r\n");
  // Only the two ends of the chain need this check. A missing field gives npos, the largest value,
  // so a missing one in the middle fails a comparison below.
  ASSERT_NE(chunked, std::string::npos) << head;
  ASSERT_NE(second, std::string::npos) << head;
  EXPECT_LT(chunked, disposition);
  EXPECT_LT(disposition, first);
  EXPECT_LT(first, second);

  // HTTP/1.0 has no chunks: the end of the connection ends the body.
  r.untilClose = true;
  head = headOf(r, true, false);
  EXPECT_EQ(head.find("Transfer-Encoding"), std::string::npos) << head;
  EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nConnection: close\r\n"), std::string::npos) << head;
}

}  // namespace
