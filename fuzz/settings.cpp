// The settings reader: any appconfig.toml gives settings (missing or wrong
// values falling back to their defaults), never a crash.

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
  settings::TomlAppConfig config;
  (void)config.ReadTomlAppConfig(path);
  settings::TomlFilesContent files;
  (void)files.ReadTomlFilesContent(path);
  return 0;
}
