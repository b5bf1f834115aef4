#pragma once
// Small copies of the photos for the history list, so a page of records moves
// a few kilobytes per photo instead of the whole picture.

#include "base/errors/errors.h"

#include <string>

namespace apiserver::photo {

// The largest thumbnail side, in pixels; the aspect ratio is kept.
inline constexpr int kThumbnailWidth = 160;
inline constexpr int kThumbnailHeight = 120;

// The thumbnail's path for a filed photo's path: "<id>.png" gives "<id>.thumb.png".
std::string ThumbnailPath(const std::string& photoPath);

// Reads the PNG at source and writes a reduced copy to target (under a passing
// name, then renamed, so a reader never sees half a file). A picture already
// small enough is copied at its size.
errors::Status MakeThumbnail(const std::string& source, const std::string& target);

}  // namespace apiserver::photo
