/*
 * Decides how a static file goes out: as a 304, as a gzip copy, or as it is, from memory or from
 * its descriptor. StaticReply builds the validators first and lets NotModified end the matter
 * before anything is read or compressed here. The encoding is chosen before the tag test, because
 * the tag differs by encoding. The functions keep no state of their own; what requests share is
 * the GzipCache passed in.
 */
#include "http/staticreply.h"

#include "base/support/text.h"

#include <fmt/format.h>
#include <unistd.h>
#include <zlib.h>
#include <boost/algorithm/string/trim.hpp>

#include <algorithm>
#include <array>

namespace apiserver::http {

namespace {

// Below this a compressed reply saves less than its headers cost.
constexpr std::size_t kSmallestCompressed = 512;
// No lock is held while compressing, so two threads may pack the same file; Keep then leaves the
// copy already there. A failed Gzip is not stored and is tried again on the next request.
std::shared_ptr<const std::string> keptGzip(GzipCache& cache, const struct stat& st, std::string_view content) {
  if (auto kept = cache.Find(st)) return kept;
  auto packed = Gzip(content);
  if (packed) cache.Keep(st, packed);
  return packed;
}

bool tagListHas(std::string_view list, std::string_view etag) {
  while (!list.empty()) {
    auto comma = list.find(',');
    std::string item(list.substr(0, comma));
    boost::algorithm::trim(item);
    if (item == "*") return true;
    // A weak comparison: the "W/" prefix does not matter for a GET.
    std::string_view tag = item;
    if (tag.starts_with("W/")) tag.remove_prefix(2);
    if (tag == etag) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

// The nanoseconds are padded to nine digits so that they cannot blur into the seconds: size 1024,
// 16 s and 1 ns give "400-10000000001".
std::string EntityTag(const struct stat& st) {
  return fmt::format("\"{:x}-{:x}{:09x}\"", static_cast<std::uint64_t>(st.st_size),
                     static_cast<std::uint64_t>(st.st_mtim.tv_sec), static_cast<std::uint64_t>(st.st_mtim.tv_nsec));
}

std::string HttpTime(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::array<char, 40> buf{};
  std::size_t n = std::strftime(buf.data(), buf.size(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return std::string(buf.data(), n);
}

std::time_t ParseHttpTime(std::string_view text) {
  std::tm tm{};
  std::string s(text);
  const char* end = strptime(s.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (end == nullptr || *end != '\0') return -1;
  // timegm reads the fields as UTC, matching gmtime_r in HttpTime; mktime would shift the result
  // by the local time zone.
  return timegm(&tm);
}

bool NotModified(const StaticRequest& req, std::string_view etag, std::time_t modified) {
  if (!req.ifNoneMatch.empty()) return tagListHas(req.ifNoneMatch, etag);
  if (req.ifModifiedSince.empty()) return false;
  std::time_t since = ParseHttpTime(req.ifModifiedSince);
  // Both sides are whole seconds: with modified 100, a date of 100 counts as held and 99 does not.
  // A date that does not parse is -1 and has no effect.
  return since >= 0 && modified <= since;
}

bool AcceptsGzip(std::string_view accept) {
  while (!accept.empty()) {
    auto comma = accept.find(',');
    std::string item(accept.substr(0, comma));
    boost::algorithm::trim(item);
    std::string_view coding = std::string_view(item).substr(0, item.find(';'));
    std::string_view params = item.find(';') == std::string::npos ? "" : std::string_view(item).substr(item.find(';'));
    if (support::EqualFold(boost::algorithm::trim_copy(std::string(coding)), "gzip")) {
      std::string p(params);
      p.erase(std::remove(p.begin(), p.end(), ' '), p.end());
      // The first gzip entry decides. "gzip;q=0.5" leaves ";q=0.5" and is accepted; "gzip; q=0"
      // loses its space, leaves ";q=0" and is refused.
      return !(p == ";q=0" || p == ";q=0.0" || p == ";q=0.00" || p == ";q=0.000");
    }
    if (comma == std::string_view::npos) break;
    accept.remove_prefix(comma + 1);
  }
  return false;
}

bool Compressible(std::string_view type) {
  return type.starts_with("text/") || type.starts_with("application/javascript") ||
         type.starts_with("application/json") || type.starts_with("image/svg+xml");
}

std::shared_ptr<const std::string> Gzip(std::string_view content) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
  // format.
  if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return nullptr;
  std::string out;
  // deflateBound gives room for the worst case, so a single deflate call with Z_FINISH can
  // complete.
  out.resize(deflateBound(&z, static_cast<uLong>(content.size())));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  z.avail_in = static_cast<uInt>(content.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return nullptr;
  return std::make_shared<const std::string>(std::move(out));
}

Reply StaticReply(StaticFile&& file, const StaticRequest& req, bool headOnly, GzipCache& gzipped) {
  Reply reply;
  reply.contentType = std::string(file.contentType);
  reply.headOnly = headOnly;
  const bool compressible = Compressible(file.contentType);
  const bool gzip = compressible && file.size >= kSmallestCompressed && AcceptsGzip(req.acceptEncoding);
  std::string etag = EntityTag(file.info);
  // Each encoding is its own representation with its own tag.
  if (gzip) etag.insert(etag.size() - 1, "-gz");
  const std::time_t modified = file.info.st_mtim.tv_sec;
  reply.headers.reserve(5);
  reply.headers.emplace_back("ETag", etag);
  reply.headers.emplace_back("Last-Modified", HttpTime(modified));
  reply.headers.emplace_back("Cache-Control", "no-cache");
  // Sent with the plain form too, so that a shared cache does not hand one client's encoding to
  // another.
  if (compressible) reply.headers.emplace_back("Vary", "Accept-Encoding");
  if (NotModified(req, etag, modified)) {
    reply.status = 304;
    reply.headOnly = true;
    return reply;
  }
  if (gzip) {
    std::shared_ptr<const std::string> content = file.content;
    if (!content) {
      // Large text: read once here; the compressed copy is what is kept.
      std::string whole(file.size, '\0');
      std::size_t got = 0;
      while (got < whole.size()) {
        ssize_t n = ::pread(file.fd.Get(), whole.data() + got, whole.size() - got, static_cast<off_t>(got));
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
      if (got == whole.size()) content = std::make_shared<const std::string>(std::move(whole));
    }
    if (content) {
      if (auto packed = keptGzip(gzipped, file.info, *content)) {
        reply.headers.emplace_back("Content-Encoding", "gzip");
        reply.shared = std::move(packed);
        return reply;
      }
    }
  }
  if (file.content) {
    reply.shared = std::move(file.content);
  } else {
    reply.file = std::move(file.fd);
    reply.fileLength = file.size;
  }
  return reply;
}

}  // namespace apiserver::http
