/*
 * Turns a filed PNG photo into a small one in a single pass. The picture is decoded to RGBA,
 * scaled to fit the thumbnail box, averaged down where it is larger than that, and encoded under a
 * passing name that is then renamed to the target. Every failure comes back as an error text, and
 * the target changes only at the final rename.
 */
#include "domain/photo/thumbnail.h"

#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace apiserver::photo {

namespace {

// Each target pixel is the mean of the source pixels it covers: a box filter,
// which is all a reduction by a whole factor or more needs.
std::vector<png_byte> reduce(const std::vector<png_byte>& src, int sw, int sh, int dw, int dh) {
  std::vector<png_byte> out(static_cast<std::size_t>(dw) * dh * 4);
  for (int y = 0; y < dh; ++y) {
    // Source rows y0 up to but not including y1 belong to target row y. Uneven sizes share out
    // without gaps: 5 rows onto 2 give 0-1 and 2-4. The max keeps at least one row, so the
    // division by n below has no zero divisor.
    int y0 = y * sh / dh;
    int y1 = std::max(y0 + 1, (y + 1) * sh / dh);
    for (int x = 0; x < dw; ++x) {
      int x0 = x * sw / dw;
      int x1 = std::max(x0 + 1, (x + 1) * sw / dw);
      unsigned sum[4] = {0, 0, 0, 0};
      for (int sy = y0; sy < y1; ++sy)
        for (int sx = x0; sx < x1; ++sx)
          for (int c = 0; c < 4; ++c) sum[c] += src[(static_cast<std::size_t>(sy) * sw + sx) * 4 + c];
      auto n = static_cast<unsigned>((y1 - y0) * (x1 - x0));
      for (int c = 0; c < 4; ++c)
        out[(static_cast<std::size_t>(y) * dw + x) * 4 + c] = static_cast<png_byte>(sum[c] / n);
    }
  }
  return out;
}

}  // namespace

std::string ThumbnailPath(const std::string& photoPath) {
  std::string out = photoPath;
  // A name with another ending keeps it: "7.jpg" gives "7.jpg.thumb.png".
  if (out.ends_with(".png")) out.resize(out.size() - 4);
  return out + ".thumb.png";
}

errors::Status MakeThumbnail(const std::string& source, const std::string& target) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, source.c_str()) == 0)
    return errors::Fail("thumbnail of " + source + ": " + image.message);
  // Set after the header is read, which fills in the file's own format, and before PNG_IMAGE_SIZE,
  // which depends on it.
  image.format = PNG_FORMAT_RGBA;
  const int sw = static_cast<int>(image.width);
  const int sh = static_cast<int>(image.height);
  // A picture too large to be a photo of the platform is not decoded at all.
  if (sw <= 0 || sh <= 0 || static_cast<long long>(sw) * sh > 40'000'000LL) {
    // Giving up between begin and finish leaves libpng's state to be freed here;
    // png_image_finish_read frees it itself.
    png_image_free(&image);
    return errors::Fail("thumbnail of " + source + ": unexpected size");
  }
  std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0)
    return errors::Fail("thumbnail of " + source + ": " + image.message);

  // The 1.0 keeps small pictures from being enlarged. For 1280x720 the candidates are 0.125 and
  // 0.167; the smaller wins and gives 160x90.
  double scale = std::min({1.0, static_cast<double>(kThumbnailWidth) / sw, static_cast<double>(kThumbnailHeight) / sh});
  // A 4x4000 picture scales by 0.03, which would truncate its width to 0; one pixel is the least.
  int dw = std::max(1, static_cast<int>(sw * scale));
  int dh = std::max(1, static_cast<int>(sh * scale));
  std::vector<png_byte> small = (dw == sw && dh == sh) ? std::move(pixels) : reduce(pixels, sw, sh, dw, dh);

  png_image out{};
  out.version = PNG_IMAGE_VERSION;
  out.width = static_cast<png_uint_32>(dw);
  out.height = static_cast<png_uint_32>(dh);
  out.format = PNG_FORMAT_RGBA;
  const std::string passing = target + ".part";
  if (png_image_write_to_file(&out, passing.c_str(), 0, small.data(), 0, nullptr) == 0) {
    ::unlink(passing.c_str());
    return errors::Fail("thumbnail " + target + ": " + out.message);
  }
  if (std::rename(passing.c_str(), target.c_str()) != 0) {
    ::unlink(passing.c_str());
    return errors::Fail("thumbnail " + target + ": rename failed");
  }
  return {};
}

}  // namespace apiserver::photo
