#pragma once
// The photos of measurements: the core's photo copied into the temporary folder
// under a random name when a measurement is taken, then renamed after the
// record's id when it is stored.
//
// Thread-safety: every function may run on any thread. Whoever copies a photo
// into the temporary folder and files it later, and whoever empties that folder,
// holds FolderMutex() meanwhile, so a copy is never removed before it is filed.

#include "errorsCheck/errors.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace photo {

std::mutex& FolderMutex();

// The lexical form of a slash-separated path: repeated slashes, "." elements
// and ".." elements that can be resolved removed; "." for an empty result.
std::string CleanPath(std::string_view path);
// The parts joined by "/" and cleaned; empty parts are skipped.
std::string JoinPath(std::initializer_list<std::string_view> parts);

// StaticPhotoPath/temp, cleaned.
std::string TempFolder();

// Whether path names an entry directly inside the temporary folder (compared
// lexically), not the folder itself or anything beside or above it.
bool IsInTempFolder(std::string_view path);
// Whether path names an entry directly inside StaticPhotoPath or its temporary folder.
bool IsInPhotoFolders(std::string_view path);

// Copies the core's photo to TempFolder()/<uuid>.png with mode 0777 and returns
// that path, also when reading or writing failed (both are logged).
std::string CopyPhotoToStaticPath();

// Moves the temporary photo to StaticPhotoPath/<id>.png, replacing a file of
// that name; the new path, or the rename's error.
errorsCheck::Result<std::string> RenamePhotoInStaticPath(std::uint64_t recordId, const std::string& tempfilepath);

}  // namespace photo
