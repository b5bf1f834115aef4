#pragma once
// A PNG writer with no compression library behind it: the image data goes into
// stored (uncompressed) deflate blocks, which every decoder must accept.

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace coresim {

// An 8-bit indexed image: one palette entry per pixel, rows top to bottom.
struct IndexedImage {
  std::uint32_t width{};
  std::uint32_t height{};
  std::span<const std::array<std::uint8_t, 3>> palette;  // at most 256 colours
  std::span<const std::uint8_t> pixels;                  // width * height indices
};

std::uint32_t Crc32(std::span<const std::uint8_t> bytes);
std::uint32_t Adler32(std::span<const std::uint8_t> bytes);

// The complete file. The caller keeps the sizes consistent; a picture that
// does not match is a programming error, not a run-time condition.
std::string EncodePng(const IndexedImage& image);

}  // namespace coresim
