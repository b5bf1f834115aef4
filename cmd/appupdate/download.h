#pragma once
// Fetching one update file and putting it into place, but only when the maker
// signed it: each file F comes with a detached Ed25519 signature (64 raw bytes)
// served at F's address followed by ".sig", checked against the station's
// public key before the file may replace anything.
//
// Thread-safety: downloads may run at once; each writes its own temporary file
// and they are placed one after the other.

#include "errorsCheck/errors.h"

#include <chrono>
#include <string>
#include <string_view>

namespace appupdate {

struct DownloadOptions {
  std::string publicKey;  // 64 hex digits; empty: every download is refused
  std::chrono::seconds connectTimeout{30};
  std::chrono::seconds stallTimeout{60};  // a transfer without progress for this long fails
};

// The options of the station's settings.
DownloadOptions StationDownloadOptions();

// Fetches url into a new temporary file in workDir, checks its signature and
// renames it to workDir/filename in one step. The placed file keeps the
// permission bits of the file it replaces (a new one gets 0666 less the umask).
// On any failure the temporary file is removed and an earlier file stays.
errorsCheck::Status downloadUpdate(std::string_view filename, const std::string& url, const std::string& workDir,
                                   const DownloadOptions& options);
inline errorsCheck::Status downloadUpdate(std::string_view filename, const std::string& url,
                                          const std::string& workDir) {
  return downloadUpdate(filename, url, workDir, StationDownloadOptions());
}

}  // namespace appupdate
