#pragma once
// The release manifest that the update server publishes beside the files: the
// release's version and, for each file, its name, size and SHA-256. Its
// detached Ed25519 signature is what makes the files trustworthy: a file counts
// only as the entry of a signed manifest names it, so a signed file served
// under another name, or an older release served again, is refused.
//
//   {"version":"1.5.0","files":[{"name":"update.tar","size":123,"sha256":"<64 hex>"},
//                               {"name":"core","size":456,"sha256":"<64 hex>"}]}

#include "base/errors/errors.h"
#include "base/record/record.h"

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace apiserver::update {

inline constexpr std::string_view kManifestName = "manifest.json";
inline constexpr std::string_view kPackageName = "update.tar";
inline constexpr std::string_view kCoreName = "core";

struct ManifestFile {
  std::string name;
  std::uint64_t size = 0;
  std::string sha256;  // 64 hex digits, lower case once parsed
};

struct Manifest {
  std::string version;
  std::vector<ManifestFile> files;  // "update.tar" and "core", once each, in the manifest's order

  // The entry of that name; ParseManifest makes sure there is one.
  const ManifestFile& File(std::string_view name) const;
};

// Decodes a manifest and checks it: a dotted numeric version, exactly the
// entries "update.tar" and "core", each with a SHA-256 of 64 hex digits.
// Unknown keys are ignored; a value of the wrong kind is an error.
errors::Result<Manifest> ParseManifest(std::string_view text);

// Compares dotted numeric versions component by component as numbers (1.10.0
// is newer than 1.9.3; a missing component counts as 0). nullopt when either
// is not such a version.
std::optional<std::strong_ordering> CompareVersions(std::string_view a, std::string_view b);

// Whether a release of version `offered` may replace the installed one.
errors::Status CheckNewer(std::string_view offered, std::string_view installed);

using PublicKey = std::array<unsigned char, 32>;

// The station's key from its 64 hex digits.
errors::Result<PublicKey> ParsePublicKey(std::string_view hex);

// Whether signature (64 raw bytes) is the key's Ed25519 signature of message.
errors::Status VerifySignature(std::string_view message, std::string_view signature, const PublicKey& key);

}  // namespace apiserver::update

template <>
struct apiserver::record::Traits<apiserver::update::ManifestFile> {
  using F = apiserver::update::ManifestFile;
  static constexpr std::string_view name = "ManifestFile";
  // clang-format off
  static constexpr auto fields = std::to_array<Field<F>>({
      {.name = "name",   .json = "name",   .member = &F::name},
      {.name = "size",   .json = "size",   .member = &F::size},
      {.name = "sha256", .json = "sha256", .member = &F::sha256},
  });
  // clang-format on
};

// The list of files is read beside the table, as the list under "files".
template <>
struct apiserver::record::Traits<apiserver::update::Manifest> {
  using M = apiserver::update::Manifest;
  static constexpr std::string_view name = "Manifest";
  static constexpr auto fields = std::to_array<Field<M>>({
      {.name = "version", .json = "version", .member = &M::version},
  });
};
