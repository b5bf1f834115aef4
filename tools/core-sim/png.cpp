#include "png.h"

#include <algorithm>
#include <cassert>
#include <vector>

namespace coresim {
namespace {

constexpr std::array<std::uint8_t, 8> kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// A stored deflate block carries at most this many bytes.
constexpr std::size_t kMaxStoredBlock = 65535;

constexpr std::array<std::uint32_t, 256> makeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}
constexpr auto kCrcTable = makeCrcTable();

void putBigEndian(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void putChunk(std::vector<std::uint8_t>& out, const char (&type)[5], std::span<const std::uint8_t> data) {
  putBigEndian(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t typeAt = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  // The checksum covers the type and the data, not the length.
  putBigEndian(out, Crc32(std::span(out).subspan(typeAt)));
}

// A zlib stream of stored blocks around the raw bytes.
std::vector<std::uint8_t> storeZlib(std::span<const std::uint8_t> raw) {
  std::vector<std::uint8_t> out;
  out.reserve(raw.size() + raw.size() / kMaxStoredBlock * 5 + 16);
  out.push_back(0x78);  // deflate, 32 KiB window
  out.push_back(0x01);  // no preset dictionary; 0x7801 is a multiple of 31
  std::size_t at = 0;
  do {
    const std::size_t len = std::min(kMaxStoredBlock, raw.size() - at);
    const bool last = at + len == raw.size();
    out.push_back(last ? 1 : 0);  // BFINAL, BTYPE 00 (stored)
    out.push_back(static_cast<std::uint8_t>(len));
    out.push_back(static_cast<std::uint8_t>(len >> 8));
    out.push_back(static_cast<std::uint8_t>(~len));
    out.push_back(static_cast<std::uint8_t>(~len >> 8));
    out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
               raw.begin() + static_cast<std::ptrdiff_t>(at + len));
    at += len;
  } while (at < raw.size());
  putBigEndian(out, Adler32(raw));
  return out;
}

}  // namespace

std::uint32_t Crc32(std::span<const std::uint8_t> bytes) {
  std::uint32_t crc = 0xffffffffu;
  for (std::uint8_t b : bytes) crc = kCrcTable[(crc ^ b) & 0xff] ^ (crc >> 8);
  return ~crc;
}

std::uint32_t Adler32(std::span<const std::uint8_t> bytes) {
  constexpr std::uint32_t kMod = 65521;
  // 5552 is the longest run whose sums cannot overflow 32 bits before the modulo.
  constexpr std::size_t kRun = 5552;
  std::uint32_t a = 1;
  std::uint32_t b = 0;
  for (std::size_t at = 0; at < bytes.size(); at += kRun) {
    for (std::uint8_t v : bytes.subspan(at, std::min(kRun, bytes.size() - at))) {
      a += v;
      b += a;
    }
    a %= kMod;
    b %= kMod;
  }
  return (b << 16) | a;
}

std::string EncodePng(const IndexedImage& image) {
  assert(image.pixels.size() == std::size_t{image.width} * image.height);
  assert(!image.palette.empty() && image.palette.size() <= 256);

  std::vector<std::uint8_t> out(kSignature.begin(), kSignature.end());

  std::vector<std::uint8_t> header;
  putBigEndian(header, image.width);
  putBigEndian(header, image.height);
  header.insert(header.end(), {8, 3, 0, 0, 0});  // 8 bits, indexed colour, deflate, adaptive filter, no interlace
  putChunk(out, "IHDR", header);

  std::vector<std::uint8_t> palette;
  for (const auto& rgb : image.palette) palette.insert(palette.end(), rgb.begin(), rgb.end());
  putChunk(out, "PLTE", palette);

  // Each row is preceded by its filter type; 0 (none) suits stored blocks.
  std::vector<std::uint8_t> raw;
  raw.reserve(image.pixels.size() + image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    raw.push_back(0);
    const auto row = image.pixels.subspan(std::size_t{y} * image.width, image.width);
    raw.insert(raw.end(), row.begin(), row.end());
  }
  putChunk(out, "IDAT", storeZlib(raw));
  putChunk(out, "IEND", {});

  return std::string(out.begin(), out.end());
}

}  // namespace coresim
