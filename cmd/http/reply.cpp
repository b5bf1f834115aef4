/*
 * Turns the outcome of a handler into a Reply, and a Reply into the bytes of its HTTP head.
 * ReplyFromContext empties the handler's context and settles status and byte range; WriteHead
 * later derives the body's framing from those same fields. WriteHead checks no header itself, so a
 * reply built another way must keep line breaks out of its fields. The date text is cached per
 * thread and needs no lock.
 */
#include "http/reply.h"

#include "http/byterange.h"

#include <boost/beast/http/status.hpp>

#include <array>
#include <cstdio>
#include <ctime>

namespace apiserver::http {

bool MayHaveBody(unsigned status) { return status >= 200 && status != 204 && status != 304; }

Reply TextReply(unsigned status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// The context is spent afterwards: body, content type and stream are moved out of it.
Reply ReplyFromContext(Context&& ctx, bool headOnly) {
  Reply r;
  r.status = ctx.status;
  r.contentType = std::move(ctx.contentType);
  r.headOnly = headOnly;
  r.body = std::move(ctx.reply);
  r.stream = std::move(ctx.stream);
  // A header that fails the check is dropped and the others still go. The colon is refused in
  // names only.
  for (const auto& [name, value] : ctx.headers) {
    // A line break would end the header and start another.
    if (name.empty() || name.find_first_of("\r\n:") != std::string::npos ||
        value.find_first_of("\r\n") != std::string::npos)
      continue;
    r.headers.emplace_back(name, value);
  }
  // A range is cut from a complete body in memory, so a stream or a status other than 200 goes out
  // as the handler left it.
  if (!ctx.isFile || r.stream || ctx.status != 200 || ctx.range.empty()) return r;

  // Taken before the body is cut, because Content-Range states the full size.
  const std::uint64_t size = r.body.size();
  ByteRange range = ParseRange(ctx.range, size);
  switch (range.kind) {
    case ByteRange::Kind::Whole:
      break;
    case ByteRange::Kind::Partial:
      r.status = 206;
      r.headers.emplace_back("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                  std::to_string(range.last) + "/" + std::to_string(size));
      // Both ends are inclusive, hence the + 1: first 0 and last 99 of 1000 bytes keep 100 bytes,
      // under "bytes 0-99/1000".
      r.body = r.body.substr(range.first, range.last - range.first + 1);
      break;
    case ByteRange::Kind::Unsatisfiable:
      r.status = 416;
      // The body is no longer the file's content, so its type falls back to the plain text
      // default.
      r.contentType.clear();
      r.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
      r.body = "Range Not Satisfiable";
      break;
  }
  return r;
}

void WriteHead(std::string& out, const Reply& r, bool close, bool keepAliveHeader) {
  namespace http = boost::beast::http;
  // A number of more than three digits is no status.
  const unsigned status = r.status <= 999 ? r.status : 500;
  out.clear();
  out += "HTTP/1.1 ";
  out += std::to_string(status);
  out += ' ';
  // Beast's reason phrases, "<unknown-status>" for a number it does not know.
  const auto reason = http::obsolete_reason(http::int_to_status(status));
  out.append(reason.data(), reason.size());
  // Each field begins with the line break that ends the line before it, so the status line adds
  // none and the final "\r\n\r\n" closes the last field as well.
  auto field = [&out](std::string_view name, std::string_view value) {
    out += "\r\n";
    out += name;
    out += ": ";
    out += value;
  };
  field("Date", HttpDate());
  field("Content-Type", r.contentType.empty() ? kDefaultContentType : std::string_view(r.contentType));
  // A stream's length is unknown here. With untilClose no framing is written, and only the end of
  // the connection ends the body.
  if (r.stream) {
    if (!r.untilClose) field("Transfer-Encoding", "chunked");
  } else if (MayHaveBody(status)) {
    // headOnly is not consulted, so a HEAD reply states the length its GET would have.
    field("Content-Length", std::to_string(r.ContentLength()));
  }
  for (const auto& [name, value] : r.headers) field(name, value);
  if (close)
    field("Connection", "close");
  else if (keepAliveHeader)
    field("Connection", "keep-alive");
  out += "\r\n\r\n";
}

// The view points into this thread's cache, and a later call on the thread may overwrite it;
// WriteHead copies it at once.
std::string_view HttpDate() {
  struct Cache {
    std::time_t second = -1;
    std::array<char, 32> text{};
    std::size_t size = 0;
  };
  thread_local Cache cache;
  std::time_t now = std::time(nullptr);
  if (now == cache.second) return {cache.text.data(), cache.size};
  static constexpr std::array<const char*, 7> kDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  // Second 0 gives "Thu, 01 Jan 1970 00:00:00 GMT": 29 characters, which fit the 32 bytes with
  // their terminator.
  int n = std::snprintf(cache.text.data(), cache.text.size(), "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                        tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  cache.size = n > 0 ? static_cast<std::size_t>(n) : 0;
  cache.second = now;
  return {cache.text.data(), cache.size};
}

}  // namespace apiserver::http
