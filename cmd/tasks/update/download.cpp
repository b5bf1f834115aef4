/*
 * Brings a release from the server into checked temporary files. FetchRelease sets one deadline
 * and passes it through each transfer, so time spent on the manifest is no longer there for the
 * files. The manifest comes first because its entries give the sizes for the space check and the
 * size and hash that each file must match. All transfers go through fetch, which hands the body
 * piece by piece to a sink: a bounded string for small replies, a StagedFile for the release's
 * files. The first failure ends the sequence, and the destructors of the staged files clean up.
 */
#include "tasks/update/download.h"

#include "base/httpclient/client.h"
#include "base/support/text.h"

#include <fmt/format.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <limits>

namespace apiserver::update {

namespace {

using errors::Fail;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A manifest lists two files; anything near this size is not one.
constexpr std::size_t kMaxManifestBytes = 64 << 10;
constexpr std::size_t kSignatureBytes = 64;

// A point on the steady clock, so setting the system time does not move it, together with the full
// span, which is kept only for the error text.
struct Deadline {
  Clock::time_point at;
  milliseconds whole;
  // Negative once the deadline has passed. The cast cuts off fractions, so less than one
  // millisecond left gives 0, which fetch already treats as too late.
  milliseconds Left() const { return std::chrono::duration_cast<milliseconds>(at - Clock::now()); }
};

std::string deadlineText(const std::string& url, const Deadline& d) {
  return fmt::format("Get \"{}\": the update did not arrive within {} ms", url, d.whole.count());
}

// One GET; only a reply with status 200 counts. The body goes to sink, which
// also stops the transfer once the update's deadline has passed.
errors::Status fetch(httpclient::Client& http, const std::string& url, const httpclient::BodySink& sink,
                     const DownloadOptions& options, const Deadline& deadline) {
  milliseconds left = deadline.Left();
  if (left <= milliseconds::zero()) return Fail(deadlineText(url, deadline));
  // No single limit may outlast the deadline. With 5000 ms left, the default 30000 for connecting
  // and 60000 for stalling both shrink to 5000.
  httpclient::Limits limits{
      .connect = std::min(options.connectTimeout, left), .reply = left, .stall = std::min(options.stallTimeout, left)};
  bool late = false;
  // The clock is checked before each piece, so a server that keeps sending cannot run past the
  // deadline by avoiding the stall limit.
  auto timed = [&](std::string_view piece) {
    if (Clock::now() >= deadline.at) {
      late = true;
      return false;
    }
    return sink(piece);
  };
  auto reply = http.Send({.method = "GET", .url = url}, limits, timed);
  // Checked before the general error, so that running out of time is named as such. The client's
  // own timeout may fire slightly early: with 30 ms left it counts as the deadline, with 40 s left
  // it is reported with the client's text.
  if (late || (!reply && reply.error().kind == httpclient::Failure::Timeout && deadline.Left() <= milliseconds(50)))
    return Fail(deadlineText(url, deadline));
  if (!reply) return Fail("Get \"" + url + "\": " + reply.error().text);
  if (reply->status != 200) return Fail("Get \"" + url + "\": status " + std::to_string(reply->status));
  return {};
}

// A small whole reply, refused past max bytes.
errors::Result<std::string> fetchSmall(httpclient::Client& http, const std::string& url, std::size_t max,
                                       const DownloadOptions& options, const Deadline& deadline) {
  std::string body;
  bool tooLarge = false;
  auto got = fetch(
      http, url,
      [&](std::string_view piece) {
        // body never grows past max, so the subtraction cannot wrap. With max 64 and 60 bytes
        // held, a piece of 4 is taken and one of 5 is refused whole.
        tooLarge = piece.size() > max - body.size();
        if (!tooLarge) body.append(piece);
        return !tooLarge;
      },
      options, deadline);
  // Comes before the check of got, because refusing a piece stops the transfer and the size is the
  // real cause.
  if (tooLarge) return Fail(fmt::format("Get \"{}\": larger than {} bytes", url, max));
  if (!got) return std::unexpected(got.error());
  return body;
}

errors::Result<Manifest> fetchManifest(httpclient::Client& http, const std::string& base,
                                       std::string_view installedVersion, const DownloadOptions& options,
                                       const Deadline& deadline) {
  // The key is parsed first, so a station without a usable key fails before anything is requested.
  auto key = ParsePublicKey(options.publicKey);
  if (!key) return std::unexpected(key.error());
  const std::string url = base + std::string(kManifestName);
  auto text = fetchSmall(http, url, kMaxManifestBytes, options, deadline);
  if (!text) return std::unexpected(text.error());
  auto signature = fetchSmall(http, url + ".sig", kSignatureBytes, options, deadline);
  if (!signature) return std::unexpected(signature.error());
  // The signature covers the exact bytes received, so it is checked on the raw text before the
  // JSON is decoded. Nothing in the manifest, not even its version, is used until then.
  if (auto verified = VerifySignature(*text, *signature, *key); !verified)
    return Fail(std::string(kManifestName) + ": " + verified.error().text);
  auto manifest = ParseManifest(*text);
  if (!manifest) return manifest;
  if (auto newer = CheckNewer(manifest->version, installedVersion); !newer) return std::unexpected(newer.error());
  return manifest;
}

errors::Status checkFreeSpace(const Manifest& m, const std::string& workDir, const DownloadOptions& options) {
  std::uint64_t need = 0;
  // The sum stops at the largest 64-bit value instead of wrapping, since a wrapped total would
  // look small and pass. Sizes 123 and 456 need 579 bytes.
  for (const ManifestFile& f : m.files)
    need = f.size > std::numeric_limits<std::uint64_t>::max() - need ? std::numeric_limits<std::uint64_t>::max()
                                                                     : need + f.size;
  auto free = options.freeSpace(workDir);
  if (!free) return std::unexpected(free.error());
  if (*free < need)
    return Fail(
        fmt::format("not enough free space in {}: the update needs {} bytes, {} are free", workDir, need, *free));
  return {};
}

// Fetches one file of the release into a temporary file in workDir and checks
// it against its entry; reading stops at the first byte past the entry's size.
errors::Result<StagedFile> downloadUpdate(httpclient::Client& http, const ManifestFile& entry, const std::string& url,
                                          const std::string& workDir, const DownloadOptions& options,
                                          const Deadline& deadline) {
  auto staged = StagedFile::Create(workDir, entry);
  if (!staged) return std::unexpected(staged.error());
  auto fetched = fetch(
      http, url, [&](std::string_view piece) { return staged->Append(piece); }, options, deadline);
  // The staged file's own error goes first: when Append refuses a piece, fetch fails as well, but
  // only Error() tells whether the size or a write was the reason.
  if (!staged->Error().empty()) return Fail(staged->Error());
  if (!fetched) return std::unexpected(fetched.error());
  if (auto checked = staged->Check(); !checked) return std::unexpected(checked.error());
  return staged;
}

}  // namespace

errors::Result<std::uint64_t> FreeSpace(const std::string& dir) {
  struct statvfs st {};
  if (::statvfs(dir.c_str(), &st) != 0) return Fail("statvfs " + dir + ": " + support::ErrnoText(errno));
  // f_bavail counts blocks of f_frsize bytes: 1000 blocks of 4096 are 4096000 bytes. The cast
  // comes before the multiplication so that it is done in 64 bits.
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

// Only the key comes from the settings; the timeouts, the deadline and the free space function
// keep their defaults.
DownloadOptions StationDownloadOptions(const settings::UpdateGroup& server) {
  DownloadOptions options;
  options.publicKey = server.UpdatePublicKey;
  return options;
}

errors::Result<Release> FetchRelease(httpclient::Client& http, const std::string& base, const std::string& workDir,
                                     std::string_view installedVersion, const DownloadOptions& options) {
  const Deadline deadline{Clock::now() + options.deadline, options.deadline};
  auto manifest = fetchManifest(http, base, installedVersion, options, deadline);
  if (!manifest) return std::unexpected(manifest.error());
  if (auto room = checkFreeSpace(*manifest, workDir, options); !room) return std::unexpected(room.error());
  // A reference into the manifest's list, as is coreEntry below, so the manifest may be moved only
  // after both downloads. The file's address is base and name simply joined, so base must bring
  // its own trailing slash.
  const ManifestFile& packageEntry = manifest->File(kPackageName);
  auto package = downloadUpdate(http, packageEntry, base + packageEntry.name, workDir, options, deadline);
  if (!package) return std::unexpected(package.error());
  const ManifestFile& coreEntry = manifest->File(kCoreName);
  auto core = downloadUpdate(http, coreEntry, base + coreEntry.name, workDir, options, deadline);
  if (!core) return std::unexpected(core.error());
  // Moving a StagedFile hands over its descriptor and path, so the locals destroyed here do not
  // remove the files.
  return Release{.manifest = std::move(*manifest), .package = std::move(*package), .core = std::move(*core)};
}

}  // namespace apiserver::update
