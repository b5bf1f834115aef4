#include "domain/photo/wholepng.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace apiserver::photo {

namespace {

constexpr std::array<unsigned char, 8> kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// Length, type and checksum around each chunk's data.
constexpr std::size_t kChunkFrame = 12;
// Far beyond a photo of the platform; such a picture is not decoded at all.
constexpr long long kMaxPixels = 40'000'000;

std::uint32_t bigEndian(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The chunks one by one: libpng stops reading at the last row of the image
// and would take a file cut short after it for whole.
errors::Status checkChunks(const unsigned char* data, std::size_t size) {
  std::size_t at = kSignature.size();
  for (bool first = true;; first = false) {
    if (size - at < kChunkFrame) return errors::Fail("cut short: no IEND chunk");
    std::uint32_t length = bigEndian(data + at);
    if (length > 0x7fffffffU) return errors::Fail("a chunk's length is out of range");
    if (size - at - kChunkFrame < length) return errors::Fail("cut short inside a chunk");
    const unsigned char* type = data + at + 4;
    std::string_view name(reinterpret_cast<const char*>(type), 4);
    // The checksum covers the type and the data.
    auto crc = static_cast<std::uint32_t>(::crc32(0L, type, static_cast<uInt>(length) + 4));
    if (crc != bigEndian(type + 4 + length))
      return errors::Fail("the " + std::string(name) + " chunk's checksum does not match");
    if (first && name != "IHDR") return errors::Fail("the first chunk is not IHDR");
    at += kChunkFrame + length;
    if (name == "IEND") break;
  }
  if (at != size) return errors::Fail("bytes after the IEND chunk");
  return {};
}

errors::Status decode(const unsigned char* data, std::size_t size) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, data, size) == 0)
    return errors::Fail(std::string("libpng: ") + image.message);
  if (static_cast<long long>(image.width) * image.height > kMaxPixels) {
    png_image_free(&image);
    return errors::Fail("too large to be a photo of the platform");
  }
  // One byte a pixel: all the check needs is that every row decodes.
  image.format = PNG_FORMAT_GRAY;
  std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0)
    return errors::Fail(std::string("libpng: ") + image.message);
  return {};
}

}  // namespace

errors::Status CheckWholePng(std::string_view bytes) {
  if (bytes.empty()) return errors::Fail("empty file");
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() < kSignature.size() || !std::equal(kSignature.begin(), kSignature.end(), data))
    return errors::Fail("not a PNG file");
  if (auto chunks = checkChunks(data, bytes.size()); !chunks) return chunks;
  return decode(data, bytes.size());
}

}  // namespace apiserver::photo
