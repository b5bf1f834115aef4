// The router with a table like the station's: the path of any request target,
// the Allow list, the request head's checks, and the Range header.

#include "http/router.h"
#include "api/guard.h"
#include "http/byterange.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace apiserver;

namespace {

http::Router table() {
  http::Router r;
  auto none = [](http::Context&) {};
  r.Get("/api/mesure/:id?", none);
  r.Put("/api/mesure/:id", none);
  r.Delete("/api/mesure/:id", none);
  r.Post("/api/mesure", none);
  r.Get("/api/mesuretrigger", none);
  r.Get("/api/net/:iface", none);
  r.Post("/api/update/:part?", none);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const http::Router router = table();
  static api::Guard guard("station-7", {"station.local"}, "2468");
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // Fields of the head, split at line feeds: target, Host, Origin, Referer, Range.
  std::string_view parts[5];
  for (auto& p : parts) {
    std::size_t cut = text.find('\n');
    p = text.substr(0, cut);
    text = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
  }
  std::string_view path = http::PathOf(parts[0]);
  for (auto method : {http::Method::Get, http::Method::Put, http::Method::Head}) {
    for (const auto& m : router.Match(method, path))
      if (m.route == nullptr) std::abort();
  }
  (void)router.Allowed(path);
  api::RequestFacts facts{.method = http::Method::Post,
                          .path = path,
                          .acts = true,
                          .host = parts[1],
                          .origin = parts[2],
                          .referer = parts[3]};
  (void)guard.Check(facts, "127.0.0.3");
  for (std::uint64_t bodySize : {0ull, 1ull, 4096ull, ~0ull}) {
    auto r = http::ParseRange(parts[4], bodySize);
    if (r.kind == http::ByteRange::Kind::Partial && (r.first > r.last || r.last >= bodySize)) std::abort();
  }
  return 0;
}
