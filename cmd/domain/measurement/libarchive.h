#pragma once
// The zip library, loaded at the first export (libarchive.cpp).

#include "base/errors/errors.h"

namespace apiserver::measurement {

errors::Status LoadArchiveLibrary();

}  // namespace apiserver::measurement
