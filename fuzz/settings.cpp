// The settings reader: any appconfig.toml gives settings or an error, never a
// crash.

#include "base/settings/settings.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

using namespace apiserver;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = "/tmp/fuzz-settings-" + std::to_string(::getpid()) + ".toml";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  (void)settings::ReadAppConfig(path);
  settings::CheckSystemSettings(path);
  return 0;
}
