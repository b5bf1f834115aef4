#pragma once
// Whole-file reads and writes, with errors as the station words them
// ("open PATH: no such file or directory").

#include "errorsCheck/errors.h"

#include <sys/types.h>

#include <string>
#include <string_view>

namespace support {

errorsCheck::Result<std::string> ReadFile(const std::string& path);

// How WriteFile treats a symbolic link at the path's last component.
enum class Links {
  Follow,
  // Refused ("too many levels of symbolic links"), as is anything but a
  // regular file: for a fixed path in a folder that others can write to, where
  // a planted link would have the station overwrite the file it names.
  Refuse,
};

// Creates the file with mode (less the umask) or cuts an existing one, then
// writes content whole.
errorsCheck::Status WriteFile(const std::string& path, std::string_view content, mode_t mode,
                              Links links = Links::Follow);

}  // namespace support
