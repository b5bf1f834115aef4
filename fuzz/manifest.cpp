// The update manifest reader and the version comparison it relies on.

#include "tasks/update/manifest.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace apiserver;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)update::ParseManifest(text);
  (void)update::ParsePublicKey(text);
  // Two versions out of one input: the order must be antisymmetric.
  std::size_t cut = text.find('\n');
  if (cut != std::string_view::npos) {
    auto a = text.substr(0, cut), b = text.substr(cut + 1);
    auto ab = update::CompareVersions(a, b), ba = update::CompareVersions(b, a);
    if (ab.has_value() != ba.has_value()) std::abort();
    if (ab && (*ab < 0) != (*ba > 0)) std::abort();
  }
  return 0;
}
