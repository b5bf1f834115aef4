// The time layout formatter: any layout, at a fixed moment, gives a text.

#include "base/settings/timeformat.h"

#include <chrono>
#include <cstdint>
#include <string_view>

using namespace apiserver;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // 2021-03-04 05:06:07.089 UTC: every field differs from its neighbours.
  static const auto moment = std::chrono::system_clock::time_point(std::chrono::milliseconds(1614834367089));
  (void)settings::FormatTime(std::string_view(reinterpret_cast<const char*>(data), size), moment);
  return 0;
}
