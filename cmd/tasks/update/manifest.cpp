/*
 * Decides whether a manifest can be believed and whether its release may be installed. The caller
 * turns the configured hex text into a key, verifies the signature over the raw text, then parses
 * that text and compares its version with the installed one. Both the parsing and the comparison
 * rest on versionParts, so a version that parsed can also be compared. The functions keep no state
 * between calls, and each refusal comes back as an error text.
 */
#include "tasks/update/manifest.h"

#include "base/record/json.h"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <charconv>

namespace apiserver::update {

namespace {

using errors::Fail;

// The components of a dotted numeric version, or nullopt.
std::optional<std::vector<std::uint64_t>> versionParts(std::string_view v) {
  // "1.5.0" gives 1, 5, 0. An empty text, an empty component as in "1..2" or a trailing dot gives
  // nullopt, and so does a number too large for 64 bits.
  std::vector<std::uint64_t> parts;
  for (;;) {
    auto dot = v.find('.');
    std::string_view part = v.substr(0, dot);
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    // from_chars takes no sign or blank, so this holds digits only.
    if (part.empty() || ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    parts.push_back(n);
    if (dot == std::string_view::npos) return parts;
    v.remove_prefix(dot + 1);
  }
}

bool isHex64(std::string_view s) {
  return s.size() == 64 && std::ranges::all_of(s, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

}  // namespace

const ManifestFile& Manifest::File(std::string_view name) const {
  // The result of find is dereferenced without a test, so the name must be in the list. The
  // reference lives only as long as files is unchanged.
  return *std::ranges::find(files, name, &ManifestFile::name);
}

errors::Result<Manifest> ParseManifest(std::string_view text) {
  Manifest m;
  if (auto decoded = record::FromJson(text, m, "files", m.files); !decoded)
    return Fail("manifest: " + decoded.error().text);
  if (!versionParts(m.version)) return Fail(fmt::format("manifest version \"{}\" is not a dotted number", m.version));
  // Refusing unknown and repeated names here, together with the search for both names below,
  // leaves exactly two entries.
  for (std::size_t i = 0; i < m.files.size(); ++i) {
    ManifestFile& f = m.files[i];
    if (f.name != kPackageName && f.name != kCoreName)
      return Fail(fmt::format("manifest lists an unknown file \"{}\"", f.name));
    if (std::ranges::count(m.files, f.name, &ManifestFile::name) != 1)
      return Fail(fmt::format("manifest lists \"{}\" more than once", f.name));
    if (!isHex64(f.sha256)) return Fail(fmt::format("manifest entry \"{}\" has no SHA-256 of 64 hex digits", f.name));
    // StagedFile::Check compares the hash as text with the lower-case output of sodium_bin2hex, so
    // an upper-case digest would never match. 'A' is 65, and 65 + 32 is 97, 'a'.
    std::ranges::transform(f.sha256, f.sha256.begin(), [](char c) { return c >= 'A' && c <= 'F' ? c + 32 : c; });
  }
  for (std::string_view name : {kPackageName, kCoreName})
    if (std::ranges::find(m.files, name, &ManifestFile::name) == m.files.end())
      return Fail(fmt::format("manifest does not list \"{}\"", name));
  return m;
}

std::optional<std::strong_ordering> CompareVersions(std::string_view a, std::string_view b) {
  auto pa = versionParts(a);
  auto pb = versionParts(b);
  if (!pa || !pb) return std::nullopt;
  std::size_t n = std::max(pa->size(), pb->size());
  // The shorter version is filled up with zeros, since a vector that is a prefix of another would
  // compare as less. So 1.5 equals 1.5.0 and is older than 1.5.1.
  pa->resize(n);
  pb->resize(n);
  return *pa <=> *pb;
}

errors::Status CheckNewer(std::string_view offered, std::string_view installed) {
  // A development build carries no version: it takes any release, so that a
  // test station can be brought onto a real one.
  if (installed.empty()) {
    if (!versionParts(offered)) return Fail(fmt::format("release version \"{}\" is not a dotted number", offered));
    return {};
  }
  auto order = CompareVersions(offered, installed);
  if (!order)
    return Fail(fmt::format(R"(release version "{}" cannot be compared with the installed "{}")", offered, installed));
  // An equal version is refused too, so the installed release is not fetched again.
  if (std::is_lteq(*order))
    return Fail(fmt::format("release {} is not newer than the installed version {}", offered, installed));
  return {};
}

errors::Result<PublicKey> ParsePublicKey(std::string_view hex) {
  if (hex.empty()) return Fail("update public key is not set");
  PublicKey key{};
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, sodium_hex2bin stops at the first character that is not a hex digit
  // without calling that an error. Only the full length and an end at the last character prove
  // that all 64 digits were read.
  if (hex.size() != 2 * key.size() ||
      sodium_hex2bin(key.data(), key.size(), hex.data(), hex.size(), nullptr, &length, &end) != 0 ||
      length != key.size() || end != hex.data() + hex.size())
    return Fail("update public key is not 64 hex digits");
  return key;
}

errors::Status VerifySignature(std::string_view message, std::string_view signature, const PublicKey& key) {
  static_assert(std::tuple_size_v<PublicKey> == crypto_sign_PUBLICKEYBYTES);
  // sodium_init returns 1 when the library is already running, so only a negative value is a
  // failure and repeated calls do no harm.
  if (sodium_init() < 0) return Fail("cannot check signatures: libsodium did not start");
  // The verify call takes no length for the signature and reads crypto_sign_BYTES from the
  // pointer, so a shorter one must be stopped here.
  if (signature.size() != crypto_sign_BYTES) return Fail(fmt::format("signature is not {} bytes", crypto_sign_BYTES));
  // An empty message still needs a valid pointer.
  static const unsigned char nothing = 0;
  const auto* bytes = message.empty() ? &nothing : reinterpret_cast<const unsigned char*>(message.data());
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()), bytes, message.size(),
                                  key.data()) != 0)
    return Fail("signature does not verify");
  return {};
}

}  // namespace apiserver::update
