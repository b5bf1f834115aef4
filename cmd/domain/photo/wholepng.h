#pragma once
// Whether a photo is a whole PNG file: the core writes its photo in place, so a
// photo read too early is cut short, and one read after a failed write is empty.

#include "base/errors/errors.h"

#include <string_view>

namespace apiserver::photo {

// None when bytes are one whole PNG file: the signature, then chunks whose
// lengths fit the file and whose checksums hold, IHDR first and IEND last with
// nothing after it, and an image libpng decodes to its last row. Else why not.
errors::Status CheckWholePng(std::string_view bytes);

}  // namespace apiserver::photo
