/*
 * Tests CheckWholePng on a picture encoded in memory and then damaged in one way per case. The
 * helpers work on the PNG layout: an 8-byte signature, then chunks made of a 4-byte length, a
 * 4-byte type, the data and a 4-byte checksum. The first test breaks that structure and expects an
 * exact reason for each break. The second keeps the structure and checksums right and spoils the
 * compressed data, so the refusal has to come from libpng.
 */
#include "domain/photo/wholepng.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using namespace apiserver;

namespace {

// Calls libpng's simplified writer twice: with a null buffer it only reports the size needed, then
// it writes into a string of that size. The last resize keeps the length the second call reports.
std::string encode(unsigned w, unsigned h) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = PNG_FORMAT_RGB;
  std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<png_byte>(i * 7 + i / 5);
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
  std::string out(size, '\0');
  png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr);
  out.resize(size);
  return out;
}

// The step through unsigned char keeps bytes from 0x80 up from being sign-extended. The bytes 00
// 00 00 0D give 13. The caller must make sure that four bytes are there.
std::uint32_t bigEndian(const std::string& s, std::size_t at) {
  auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + i])); };
  return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

// Where the chunk of that type starts (its length field).
std::size_t chunkAt(const std::string& png, std::string_view type) {
  // Starts behind the signature; 12 is the length, type and checksum around the data. IHDR has 13
  // data bytes, so the next chunk starts at 8 + 12 + 13 = 33. The type is compared, not searched
  // for, so equal bytes inside image data cannot match.
  for (std::size_t at = 8; at + 12 <= png.size(); at += 12 + bigEndian(png, at))
    if (png.compare(at + 4, 4, type) == 0) return at;
  return std::string::npos;
}

// Writes a checksum that matches the chunk at `at` as it now is.
void resum(std::string& png, std::size_t at) {
  // The checksum covers type and data but not the length field, hence the start at +4 and the 4
  // extra bytes.
  std::uint32_t length = bigEndian(png, at);
  auto crc = static_cast<std::uint32_t>(
      ::crc32(0L, reinterpret_cast<const Bytef*>(png.data() + at + 4), static_cast<uInt>(length) + 4));
  // Stored behind the data with the highest byte first: the shifts are 24, 16, 8 and 0.
  for (int i = 0; i < 4; ++i) png[at + 8 + length + i] = static_cast<char>(crc >> (24 - 8 * i));
}

TEST(WholePng, OnlyAWholeFileLibpngDecodesPasses) {
  const std::string whole = encode(64, 48);
  ASSERT_TRUE(photo::CheckWholePng(whole)) << photo::CheckWholePng(whole).error().text;
  const std::size_t iend = chunkAt(whole, "IEND");
  const std::size_t idat = chunkAt(whole, "IDAT");
  ASSERT_NE(iend, std::string::npos);
  ASSERT_NE(idat, std::string::npos);

  // Each make builds its own string, so the good picture stays intact for later rows. The reason
  // is compared in full. A cut inside IEND is expected to read as a missing IEND, unlike a cut
  // inside IDAT.
  struct Case {
    const char* name;
    std::function<std::string()> make;
    const char* why;
  } cases[] = {
      {"empty", [] { return std::string(); }, "empty file"},
      {"not a PNG", [] { return std::string("GIF89a, a picture of another kind"); }, "not a PNG file"},
      {"the signature alone", [&] { return whole.substr(0, 8); }, "cut short: no IEND chunk"},
      {"cut before IEND", [&] { return whole.substr(0, iend); }, "cut short: no IEND chunk"},
      {"cut inside the image data", [&] { return whole.substr(0, idat + 20); }, "cut short inside a chunk"},
      {"cut inside IEND", [&] { return whole.substr(0, whole.size() - 2); }, "cut short: no IEND chunk"},
      {"bytes after IEND", [&] { return whole + "tail"; }, "bytes after the IEND chunk"},
      {"a byte of the image data changed",
       [&] {
         // Skips length and type to reach the fourth data byte. XOR with a nonzero value is sure
         // to change it, and the stored checksum stays as it was.
         std::string s = whole;
         s[idat + 8 + 3] = static_cast<char>(s[idat + 8 + 3] ^ 0x55);
         return s;
       },
       "the IDAT chunk's checksum does not match"},
      {"a length out of range",
       [&] {
         std::string s = whole;
         // Setting the top byte to 0x80 makes the length at least 2^31, while PNG allows at most
         // 2^31 - 1.
         s[idat] = static_cast<char>(0x80);
         return s;
       },
       "a chunk's length is out of range"},
      {"IHDR not first",
       [&] {
         // The IEND chunk moved to the front.
         return whole.substr(0, 8) + whole.substr(iend) + whole.substr(8, iend - 8);
       },
       "the first chunk is not IHDR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = photo::CheckWholePng(c.make());
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().text, c.why);
  }
}

TEST(WholePng, ImageDataThatDoesNotDecodeFailsEvenWithEveryChecksumRight) {
  std::string png = encode(64, 48);
  const std::size_t idat = chunkAt(png, "IDAT");
  // The deflate stream's header: a method other than deflate.
  png[idat + 8] = static_cast<char>(0x7f);
  // Without this the file would already fail on its IDAT checksum, and the test would say nothing
  // about decoding.
  resum(png, idat);
  auto checked = photo::CheckWholePng(png);
  ASSERT_FALSE(checked);
  // The text after the prefix is libpng's own wording, so it is not compared.
  EXPECT_THAT(checked.error().text, ::testing::StartsWith("libpng: "));
}

}  // namespace
