#pragma once
// Whole-file reads and writes, with errors as the station words them
// ("open PATH: no such file or directory").
//
// The files they serve (the core's exchange files and photo, the photo copies,
// the CSV export) lie in folders that other processes write too: a symbolic
// link put at the file's own name is never followed, so nobody can make the
// station read or overwrite another file through it ("too many levels of
// symbolic links"). Anything but a regular file is refused too ("invalid
// argument"): a FIFO put there would otherwise hold the station's thread.

#include "base/errors/errors.h"

#include <sys/types.h>

#include <string>
#include <string_view>

namespace apiserver::support {

errors::Result<std::string> ReadFile(const std::string& path);

// Creates the file with mode (less the umask) or cuts an existing one, then
// writes content whole.
errors::Status WriteFile(const std::string& path, std::string_view content, mode_t mode);

}  // namespace apiserver::support
