/*
 * Paints a photo of the platform into a buffer of palette indices and hands that to the PNG
 * encoder. Painting goes from back to front, as later shapes overwrite earlier ones: floor,
 * platform, grid, then the parcel, then either hands or the size caption. Parcel measures arrive
 * in millimetres and px() turns them into pixels, while hands and caption are laid out in pixels
 * directly. The top face returned by drawParcel decides where the hands go.
 */
#include "picture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include "png.h"

namespace coresim {
namespace {

// The values are stored as pixels and index kPalette, so both lists must keep the same order and
// length.
enum Colour : std::uint8_t {
  kFloor,
  kPlatform,
  kGrid,
  kBoxTop,
  kBoxSide,
  kTape,
  kShadow,
  kSkin,
  kSkinShade,
  kSleeve,
  kInk,
  kLabel
};

constexpr std::array<std::array<std::uint8_t, 3>, 12> kPalette{{
    {0x2b, 0x2f, 0x36},  // floor
    {0xc9, 0xcd, 0xd2},  // platform
    {0x9a, 0xa1, 0xaa},  // grid
    {0xc8, 0x9b, 0x62},  // box top
    {0x9c, 0x72, 0x40},  // box side
    {0xe4, 0xd2, 0xa8},  // tape
    {0xa7, 0xab, 0xb0},  // shadow
    {0xe8, 0xb8, 0x96},  // skin
    {0xc9, 0x93, 0x70},  // skin in shade
    {0x35, 0x5c, 0x8a},  // sleeve
    {0x11, 0x11, 0x11},  // ink
    {0xf4, 0xf4, 0xf0},  // label
}};

// Photo pixels per millimetre of platform, with a margin of floor around it.
constexpr int kMargin = 10;
// Derived from the width alone but used on both axes, so that shapes keep their proportions.
constexpr double kScale = (kPhotoWidth - 2.0 * kMargin) / kPlatformWidthMm;

// 5x7 glyphs for the size caption, one row per byte, high bit on the left.
struct Glyph {
  char c;
  std::array<std::uint8_t, 7> rows;
};
constexpr std::array<Glyph, 15> kFont{{
    {'0', {0x0e, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0e}},
    {'1', {0x04, 0x0c, 0x04, 0x04, 0x04, 0x04, 0x0e}},
    {'2', {0x0e, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1f}},
    {'3', {0x1f, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0e}},
    {'4', {0x02, 0x06, 0x0a, 0x12, 0x1f, 0x02, 0x02}},
    {'5', {0x1f, 0x10, 0x1e, 0x01, 0x01, 0x11, 0x0e}},
    {'6', {0x06, 0x08, 0x10, 0x1e, 0x11, 0x11, 0x0e}},
    {'7', {0x1f, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0e, 0x11, 0x11, 0x0e, 0x11, 0x11, 0x0e}},
    {'9', {0x0e, 0x11, 0x11, 0x0f, 0x01, 0x02, 0x0c}},
    {'x', {0x00, 0x00, 0x11, 0x0a, 0x04, 0x0a, 0x11}},
    {'m', {0x00, 0x00, 0x1a, 0x15, 0x15, 0x11, 0x11}},
    {'g', {0x00, 0x0f, 0x11, 0x11, 0x0f, 0x01, 0x0e}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0c, 0x0c}},
    {' ', {0, 0, 0, 0, 0, 0, 0}},
}};

// One palette index per pixel, row after row from the top, starting as bare floor. Drawing outside
// the photo is clipped, so callers may pass coordinates beyond its edges.
struct Canvas {
  std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(std::size_t{kPhotoWidth} * kPhotoHeight, kFloor);

  void Put(int x, int y, Colour c) {
    if (x >= 0 && y >= 0 && x < kPhotoWidth && y < kPhotoHeight)
      pixels[static_cast<std::size_t>(y) * kPhotoWidth + static_cast<std::size_t>(x)] = c;
  }
  // The right and bottom edges are exclusive, so x1 - x0 is the width and an empty or reversed
  // range draws nothing.
  void Fill(int x0, int y0, int x1, int y1, Colour c) {
    for (int y = std::max(y0, 0); y < std::min(y1, kPhotoHeight); ++y)
      for (int x = std::max(x0, 0); x < std::min(x1, kPhotoWidth); ++x) Put(x, y, c);
  }
  // Tests the pixels of the bounding box against the ellipse equation; both radii must be above
  // zero because they divide.
  void Ellipse(double cx, double cy, double rx, double ry, Colour c) {
    for (int y = static_cast<int>(cy - ry); y <= static_cast<int>(cy + ry); ++y)
      for (int x = static_cast<int>(cx - rx); x <= static_cast<int>(cx + rx); ++x) {
        const double dx = (x - cx) / rx;
        const double dy = (y - cy) / ry;
        if (dx * dx + dy * dy <= 1) Put(x, y, c);
      }
  }
  // Draws each font dot as a square of size pixels, with x and y at the top left of the first
  // character.
  void Text(int x, int y, int size, std::string_view text, Colour c) {
    for (char ch : text) {
      auto glyph = std::ranges::find(kFont, ch, &Glyph::c);
      // The mask starts at the leftmost of five columns, 0x10, and ends at 0x01. A character
      // without a glyph draws nothing but still takes up its space.
      if (glyph != kFont.end())
        for (int row = 0; row < 7; ++row)
          for (int col = 0; col < 5; ++col)
            if (glyph->rows[static_cast<std::size_t>(row)] & (0x10 >> col))
              Fill(x + col * size, y + row * size, x + (col + 1) * size, y + (row + 1) * size, c);
      // Five columns of glyph and one of gap: 12 pixels per character at size 2.
      x += 6 * size;
    }
  }
};

// Converts a length, not a position: callers add the margin or the photo's centre themselves.
int px(double mm) { return static_cast<int>(std::lround(mm * kScale)); }

void drawPlatform(Canvas& canvas, bool grid) {
  canvas.Fill(kMargin, kMargin, kPhotoWidth - kMargin, kPhotoHeight - kMargin, kPlatform);
  if (!grid) return;
  // A line every 100 mm, as the operator's ruler.
  for (double mm = 100; mm < kPlatformWidthMm; mm += 100)
    canvas.Fill(kMargin + px(mm), kMargin, kMargin + px(mm) + 1, kPhotoHeight - kMargin, kGrid);
  for (double mm = 100; mm < kPlatformLengthMm; mm += 100)
    canvas.Fill(kMargin, kMargin + px(mm), kPhotoWidth - kMargin, kMargin + px(mm) + 1, kGrid);
}

// Pixel coordinates, with right and bottom exclusive as in Fill.
struct Box {
  int left, top, right, bottom;  // the top face
};

// The parcel's centre is an offset from the middle of the photo. Shadow, sides, top and tape are
// painted in that order, since each covers part of the one before.
Box drawParcel(Canvas& canvas, const Parcel& p) {
  const int cx = kPhotoWidth / 2 + px(p.centreX);
  const int cy = kPhotoHeight / 2 + px(p.centreY);
  const int halfW = px(p.x / 2);
  const int halfL = px(p.y / 2);
  // The camera looks down from above the centre, so taller boxes show more side.
  const int lift = std::max(1, px(p.z * 0.25));
  canvas.Fill(cx - halfW + 4, cy - halfL + 4, cx + halfW + 4 + lift / 3, cy + halfL + 4 + lift / 3, kShadow);
  // Stacks lift copies of the outline, each shifted a little further, so that their uncovered
  // edges form the sides.
  for (int t = 0; t < lift; ++t) {
    const int dx = -t * (cx - kPhotoWidth / 2) / kPhotoWidth / 2;
    const int dy = -t * (cy - kPhotoHeight / 2) / kPhotoHeight / 2 - t / 2;
    canvas.Fill(cx - halfW + dx, cy - halfL + dy, cx + halfW + dx, cy + halfL + dy, kBoxSide);
  }
  // The top takes the next step after the last side layer. With lift 40 and a centre 80 pixels
  // right of the middle, dx is -4; at mid-height dy is -20.
  const int dx = -lift * (cx - kPhotoWidth / 2) / kPhotoWidth / 2;
  const int dy = -lift * (cy - kPhotoHeight / 2) / kPhotoHeight / 2 - lift / 2;
  Box top{cx - halfW + dx, cy - halfL + dy, cx + halfW + dx, cy + halfL + dy};
  canvas.Fill(top.left, top.top, top.right, top.bottom, kBoxTop);
  // An eighth of the width, but at least 3 pixels so that the tape still shows on a narrow box.
  const int tape = std::max(3, (top.right - top.left) / 8);
  const int mid = (top.left + top.right) / 2;
  canvas.Fill(mid - tape / 2, top.top, mid + tape / 2, top.bottom, kTape);
  return top;
}

// side is 1 for the hand on the left and -1 for the one on the right, which turns both thumbs
// towards the middle of the parcel.
void drawHand(Canvas& canvas, double cx, double cy, int side) {
  // The arm reaches in from the operator's edge of the platform.
  canvas.Fill(static_cast<int>(cx) - 16, static_cast<int>(cy) + 10, static_cast<int>(cx) + 16, kPhotoHeight, kSleeve);
  canvas.Ellipse(cx, cy, 24, 28, kSkinShade);
  // Smaller than the shade and shifted away from the thumb, so a darker rim is left, widest on the
  // thumb's side.
  canvas.Ellipse(cx - side, cy - 1, 22, 26, kSkin);
  // Fingers are 8 pixels wide and 11 apart, leaving gaps of 3; the outer two are 8 pixels shorter.
  for (int f = 0; f < 4; ++f) {
    const int fx = static_cast<int>(cx) - 18 + f * 11;
    canvas.Fill(fx, static_cast<int>(cy) - 50 + (f == 0 || f == 3 ? 8 : 0), fx + 8, static_cast<int>(cy) - 10, kSkin);
  }
  canvas.Ellipse(cx + side * 24, cy + 4, 7, 16, kSkin);  // thumb
}

// Fractions are cut off, not rounded: 120.9 by 80 by 45.5 mm at 350.7 g reads "120x80x45 mm  350
// g". A new character here needs a glyph in kFont.
std::string sizeCaption(const Parcel& p) {
  // Whole units, as the station keeps them.
  auto whole = [](double v) { return std::to_string(static_cast<long long>(v)); };
  return whole(p.x) + "x" + whole(p.y) + "x" + whole(p.z) + " mm  " + whole(p.w) + " g";
}

}  // namespace

std::string PlatformPhoto(Scene scene, const Parcel& parcel, const Configuration& configuration) {
  Canvas canvas;
  drawPlatform(canvas, configuration.showGrid);
  // Any other scene shows the platform without a parcel.
  if (scene == Scene::Parcel || scene == Scene::Hands) {
    const Box top = drawParcel(canvas, parcel);
    // Hands rule out the caption, whatever drawSize says.
    if (scene == Scene::Hands) {
      drawHand(canvas, top.left + 10, top.bottom - 6, 1);
      drawHand(canvas, top.right - 10, top.bottom - 6, -1);
    } else if (configuration.drawSize) {
      const std::string caption = sizeCaption(parcel);
      // Twelve pixels per character at size 2, plus 4 on either side: 19 characters need 236. The
      // label's height of 22 is likewise 14 for the glyphs and 4 above and below.
      const int width = static_cast<int>(caption.size()) * 12 + 8;
      canvas.Fill(kMargin + 4, kMargin + 4, kMargin + 4 + width, kMargin + 4 + 22, kLabel);
      canvas.Text(kMargin + 8, kMargin + 8, 2, caption, kInk);
    }
  }
  // The image only refers to the palette and the canvas, which both last until the encoder has
  // returned its own string.
  return EncodePng({kPhotoWidth, kPhotoHeight, kPalette, canvas.pixels});
}

}  // namespace coresim
