#pragma once
// One file of a release as it arrives: written to a temporary file beside its
// target, never past the size its manifest entry gives, hashed on the way, and
// put into place only once it has matched its entry. Removed unless placed.
//
// Thread-safety: one thread at a time per staged file; several may exist at once.

#include "base/errors/errors.h"
#include "tasks/update/manifest.h"

#include <sodium.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace apiserver::update {

class StagedFile {
 public:
  // A new temporary file in dir for the entry, "." + name + random + ".tmp".
  static errors::Result<StagedFile> Create(const std::string& dir, const ManifestFile& entry);

  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;
  ~StagedFile();

  // Writes the next piece; false once the entry's size would be passed (the
  // piece is then not written at all) or a write fails. Error() says which.
  bool Append(std::string_view piece);
  // Why Append said no, or the empty text.
  const std::string& Error() const { return error_; }
  // Whether what arrived is exactly the entry's size and SHA-256.
  errors::Status Check();

  // Ready for the rename: the permission bits of the file it replaces (a new
  // file keeps 0666 less the umask) and every byte on disk, so that a power
  // cut leaves the old file or the whole new one.
  errors::Status Prepare();
  // Renames it over the target in one step.
  errors::Status Place();

  const std::string& Path() const { return path_; }
  const std::string& Target() const { return target_; }
  std::uint64_t Written() const { return written_; }

 private:
  StagedFile() = default;

  int fd_ = -1;
  std::string path_;  // empty once placed
  std::string dir_;
  std::string target_;
  ManifestFile entry_;
  std::uint64_t written_ = 0;
  crypto_hash_sha256_state hash_{};
  std::string error_;
};

}  // namespace apiserver::update
