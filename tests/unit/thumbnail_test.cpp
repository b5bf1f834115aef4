// Thumbnails of the photos: reduced with their aspect kept, small ones kept
// at their size, and nothing left behind for a file that is not a PNG.

#include "domain/photo/thumbnail.h"

#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>
#include <fstream>
#include <vector>

using namespace apiserver;

namespace {

namespace fs = std::filesystem;

// ASSERT needs a function that returns void, and on failure it leaves this helper only; the
// calling test goes on.
void writePng(const std::string& path, int w, int h) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(w);
  image.height = static_cast<png_uint_32>(h);
  image.format = PNG_FORMAT_RGB;
  // Three bytes per pixel. The cast comes first so that the product is computed as size_t and not
  // as int.
  std::vector<png_byte> pixels(static_cast<std::size_t>(w) * h * 3);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<png_byte>(i * 7);
  // A row stride of 0 tells libpng that the rows follow each other without padding, as they do in
  // this buffer.
  ASSERT_NE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr), 0);
}

// Reads the header only and gives {0, 0} for a file that cannot be read, a size that matches no
// case.
std::pair<int, int> sizeOf(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return {0, 0};
  std::pair<int, int> out{static_cast<int>(image.width), static_cast<int>(image.height)};
  // The pixels are never read, so the reader's state has to be released by hand.
  png_image_free(&image);
  return out;
}

TEST(Thumbnail, ReducesToTheBoxKeepingTheAspect) {
  // The process id keeps test programs running at the same time out of each other's folder.
  fs::path dir = fs::temp_directory_path() / ("thumb-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  struct Case {
    int w, h, tw, th;
  } cases[] = {{400, 300, 160, 120}, {640, 480, 160, 120}, {300, 600, 60, 120}, {100, 50, 100, 50}, {1000, 10, 160, 1}};
  // The box is 160 by 120 and the tighter side decides: 300x600 is limited by its height and
  // becomes 60x120. 100x50 fits already and is not enlarged. 1000x10 scales by 0.16 to a height of
  // 1.6, which is cut to 1. The source is overwritten each round, and so is the thumbnail.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    std::string src = (dir / "12.png").string();
    writePng(src, c.w, c.h);
    std::string dst = photo::ThumbnailPath(src);
    EXPECT_EQ(dst, (dir / "12.thumb.png").string());
    ASSERT_TRUE(photo::MakeThumbnail(src, dst));
    EXPECT_EQ(sizeOf(dst), std::make_pair(c.tw, c.th));
    // No partial file may stay next to the finished thumbnail.
    EXPECT_FALSE(fs::exists(dst + ".part"));
  }
  std::ofstream(dir / "13.png") << "not a picture";
  auto made = photo::MakeThumbnail((dir / "13.png").string(), (dir / "13.thumb.png").string());
  EXPECT_FALSE(made);
  EXPECT_FALSE(fs::exists(dir / "13.thumb.png"));
  fs::remove_all(dir);
}

}  // namespace
