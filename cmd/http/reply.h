#pragma once
// A reply as the session writes it: status, headers and one of three bodies.

#include "http/context.h"
#include "http/staticfiles.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace apiserver::http {

inline constexpr std::string_view kDefaultContentType = "text/plain; charset=utf-8";

struct Reply {
  unsigned status = 200;
  std::string contentType;  // empty: kDefaultContentType
  // Further header fields, name and value, in order; neither holds a line break.
  std::vector<std::pair<std::string, std::string>> headers;
  bool headOnly = false;  // HEAD: every header as for GET, no body

  // The body: made while sent when stream is set, in chunks unless the
  // connection's end marks the body's end (an HTTP/1.0 client); else shared
  // when set, else the file when open, else body.
  std::shared_ptr<BodyStream> stream;
  bool untilClose = false;
  std::string body;
  std::shared_ptr<const std::string> shared;
  UniqueFd file;
  std::uint64_t fileOffset = 0;
  std::uint64_t fileLength = 0;

  std::uint64_t ContentLength() const {
    if (shared) return shared->size();
    if (file) return fileLength;
    return body.size();
  }
};

// A plain text reply, as the server writes for requests it refuses itself.
Reply TextReply(unsigned status, std::string body);

// The reply a handler wrote into ctx; a file reply honours ctx.range.
Reply ReplyFromContext(Context&& ctx, bool headOnly);

// Whether a reply with this status carries a body (1xx, 204 and 304 never do).
bool MayHaveBody(unsigned status);

// Writes into out (emptied first) the head of r as it goes on the wire: the
// status line, Date, Content-Type, the framing of the body, r's own fields,
// Connection, and the empty line. keepAliveHeader: the client spoke HTTP/1.0
// and asked to keep the connection. Written by hand into one buffer the
// session keeps: made field by field in a Beast header, the same head cost
// an allocation per field and a tenth of the rate of small files.
void WriteHead(std::string& out, const Reply& r, bool close, bool keepAliveHeader);

// The current time as a Date header shows it; computed once per second per thread.
std::string_view HttpDate();

}  // namespace apiserver::http
