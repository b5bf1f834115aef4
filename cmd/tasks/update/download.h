#pragma once
// Fetching a release from the update server: first the manifest and its
// detached Ed25519 signature (manifest.json and manifest.json.sig beside the
// files), checked against the station's public key and its installed version,
// then each file into a temporary file that must match its manifest entry.
// Nothing is put into place here; that waits until the core is stopped.
//
// Thread-safety: downloads may run at once; each writes its own temporary files.

#include "base/errors/errors.h"
#include "base/httpclient/client.h"
#include "base/settings/settings.h"
#include "tasks/update/manifest.h"
#include "tasks/update/stagedfile.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace apiserver::update {

// Bytes that files may still take in dir (statvfs, as an unprivileged writer sees it).
errors::Result<std::uint64_t> FreeSpace(const std::string& dir);

struct DownloadOptions {
  std::string publicKey;  // 64 hex digits; empty: every update is refused
  std::chrono::milliseconds connectTimeout{30000};
  std::chrono::milliseconds stallTimeout{60000};  // a transfer without progress for this long fails
  // The manifest and both files must have arrived within this, however steadily
  // they trickle in; a release is a few tens of megabytes, which a slow link
  // still carries in a few minutes.
  std::chrono::milliseconds deadline = std::chrono::minutes(10);
  std::function<errors::Result<std::uint64_t>(const std::string& dir)> freeSpace = FreeSpace;
};

// The options of the station's update settings: server's public key.
DownloadOptions StationDownloadOptions(const settings::UpdateGroup& server);

// A release whose manifest and files have all been checked, its files waiting
// in temporary files in the work directory.
struct Release {
  Manifest manifest;
  StagedFile package;  // update.tar
  StagedFile core;
};

// Fetches base + "manifest.json" and its signature, refuses a release that is
// not newer than installedVersion or that would not fit into workDir, then
// fetches base + "update.tar" and base + "core" and checks each against its
// entry, each through http. On any failure every temporary file is gone and
// nothing was replaced.
errors::Result<Release> FetchRelease(httpclient::Client& http, const std::string& base, const std::string& workDir,
                                     std::string_view installedVersion, const DownloadOptions& options);

}  // namespace apiserver::update
