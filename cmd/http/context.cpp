/*
 * Looks up query parameters, loads files into the reply and picks a content type from a file's
 * name. SendFile reads the whole file into memory and sets the reply fields only once that has
 * succeeded, so after a false return the context is as it was and the caller can still answer
 * otherwise.
 */
#include "http/context.h"

#include "base/support/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include <boost/url/parse.hpp>

namespace apiserver::http {

// The first parameter of that name wins, decoded. With "a=1&b&a=2", a gives "1", b gives an empty
// string and c gives none; a query that does not parse also gives none.
std::optional<std::string> Context::QueryParam(std::string_view name) const {
  if (query.empty()) return std::nullopt;
  // The view refers into text, which must outlive it.
  const std::string text = "?" + query;
  auto ref = boost::urls::parse_relative_ref(text);
  if (!ref) return std::nullopt;
  for (auto p : ref->params())
    if (p.key == name) return p.has_value ? std::move(p.value) : std::string();
  return std::nullopt;
}

bool Context::SendFile(const std::string& filePath) {
  int fd = ::open(filePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // Checked on the open descriptor, so the file examined is the one read even if the path is
  // replaced meanwhile. Folders and devices are turned down.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  std::string content;
  content.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (true) {
    // The size from fstat is just a first guess, as the file may grow or shrink. Growing a full
    // buffer keeps read from being asked for 0 bytes, whose result of 0 would look like the end. A
    // 10000-byte file fills the buffer, which grows to 14096; the next read returns 0 and the
    // content is cut back to 10000.
    if (got == content.size()) content.resize(content.size() + 4096);
    ssize_t n = ::read(fd, content.data() + got, content.size() - got);
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  content.resize(got);
  reply = std::move(content);
  contentType = std::string(ContentTypeFor(filePath));
  isFile = true;
  return true;
}

std::string_view ContentTypeFor(std::string_view fileName) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 23> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".csv", "text/csv; charset=utf-8"},
      {".txt", "text/plain; charset=utf-8"},
      {".xml", "text/xml; charset=utf-8"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".svg", "image/svg+xml"},
      {".ico", "image/vnd.microsoft.icon"},
      {".webp", "image/webp"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".pdf", "application/pdf"},
      {".wasm", "application/wasm"},
      {".map", "application/json"},
      {".zip", "application/zip"},
  }};
  // The folder part is cut off first, so the dot in "v1.2/readme" is not taken for an extension.
  auto slash = fileName.rfind('/');
  std::string_view base = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
  auto dot = base.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string_view ext = base.substr(dot);
  for (const auto& [e, t] : kTypes)
    if (support::EqualFold(e, ext)) return t;
  return "application/octet-stream";
}

}  // namespace apiserver::http
