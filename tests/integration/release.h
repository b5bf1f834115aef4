#pragma once
// A release as the maker publishes it on a FileServer: the files, a
// manifest.json naming each file's size and SHA-256, and manifest.json.sig.

#include "fileserver.h"
#include "signingkey.h"

#include <sodium.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fixture {

inline std::string Sha256Hex(std::string_view bytes) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  std::array<char, 2 * digest.size() + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
  return hex.data();
}

// One manifest entry; size and sha256 are those of bytes unless given.
struct Entry {
  std::string name;
  std::string bytes;
  std::int64_t size = -1;
  std::string sha256;
};

inline std::string ManifestText(std::string_view version, const std::vector<Entry>& entries) {
  std::string files;
  for (const Entry& e : entries) {
    if (!files.empty()) files += ',';
    files += R"({"name":")" + e.name + R"(","size":)" +
             std::to_string(e.size >= 0 ? static_cast<std::uint64_t>(e.size) : e.bytes.size()) + R"(,"sha256":")" +
             (e.sha256.empty() ? Sha256Hex(e.bytes) : e.sha256) + R"("})";
  }
  return R"({"version":")" + std::string(version) + R"(","files":[)" + files + "]}";
}

// Serves a signed manifest text as the release's manifest.
inline void PutManifest(FileServer& server, const KeyPair& keys, const std::string& manifest) {
  server.Put("/manifest.json", {200, manifest});
  server.Put("/manifest.json.sig", {200, keys.Sign(manifest)});
}

// The whole release: manifest, its signature and both files.
inline void Publish(FileServer& server, const KeyPair& keys, std::string_view version, const std::string& package,
                    const std::string& core) {
  PutManifest(server, keys, ManifestText(version, {{"update.tar", package}, {"core", core}}));
  server.Put("/update.tar", {200, package});
  server.Put("/core", {200, core});
}

}  // namespace fixture
