#pragma once
// What makes a reload cheap: validators on every static file (ETag from its
// size and modification time, Last-Modified), 304 for a client that holds the
// same file, "Cache-Control: no-cache" so a changed file is never shown stale,
// and gzip for text files to clients that take it.
//
// Thread-safety: every function may run on any thread.

#include "http/reply.h"
#include "http/staticfiles.h"

#include <ctime>
#include <memory>
#include <string>
#include <string_view>

namespace apiserver::http {

// The request headers that decide a static reply.
struct StaticRequest {
  std::string_view ifNoneMatch;
  std::string_view ifModifiedSince;
  std::string_view acceptEncoding;
};

// The strong validator of a file's content.
std::string EntityTag(const struct stat& st);

// A time as HTTP writes it ("Sun, 06 Nov 1994 08:49:37 GMT"), and back; -1
// when the text is not one.
std::string HttpTime(std::time_t t);
std::time_t ParseHttpTime(std::string_view text);

// Whether If-None-Match (which, when present, decides alone) or else
// If-Modified-Since shows that the client holds this version.
bool NotModified(const StaticRequest& req, std::string_view etag, std::time_t modified);

// Whether Accept-Encoding takes gzip (a zero weight refuses it).
bool AcceptsGzip(std::string_view acceptEncoding);

// Whether a content type is text worth compressing.
bool Compressible(std::string_view contentType);

// content compressed with gzip; null when zlib fails.
std::shared_ptr<const std::string> Gzip(std::string_view content);

// The reply for a static file: 304 when the client holds it, else the file,
// gzipped where that pays and the client takes it; the compressed copy is kept in gzipped.
Reply StaticReply(StaticFile&& file, const StaticRequest& req, bool headOnly, GzipCache& gzipped);

}  // namespace apiserver::http
