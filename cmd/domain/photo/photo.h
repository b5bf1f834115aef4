#pragma once
// The photos of measurements: the core's photo copied into the temporary folder
// under a random name when a measurement is taken, then filed after the
// record's id when it is stored. A stored record's photo is always
// <photo folder>/<id>.png: its name follows from the id, never from a text a
// client could have set. The photo folder (the StaticPhotoPath setting) is
// given to each function as folder.
//
// Thread-safety: every function may run on any thread. Whoever copies a photo
// into the temporary folder and files it later, and whoever empties that folder,
// holds the PhotoFolder's TempMutex() meanwhile (domain/photo/folder.h), so a
// copy is never removed before it is filed.

#include "base/errors/errors.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace apiserver::photo {

// The parts joined by "/" and cleaned (support::CleanPath); empty parts are skipped.
std::string JoinPath(std::initializer_list<std::string_view> parts);

// folder/temp, cleaned.
std::string TempFolder(std::string_view folder);

// Whether path names an entry directly inside the temporary folder of folder
// (compared lexically), not the folder itself or anything beside or above it.
bool IsInTempFolder(std::string_view folder, std::string_view path);
// Whether path names a photo the station put in its temporary folder: a
// regular file, not a link, directly inside it.
bool IsTempPhoto(std::string_view folder, const std::string& path);

// How long the core is given to finish writing its photo: it is read up to
// attempts times, pause apart, until it is a whole PNG.
struct PhotoWait {
  int attempts = 1;
  std::chrono::milliseconds pause{0};
};

// Copies the core's photo at corePhoto to TempFolder(folder)/<uuid>.png with
// mode 0777 and returns that path, also when writing failed (logged): a copy
// that could not be written whole is removed, so no cut photo is ever filed.
// A core photo that is still missing or not a whole PNG (CheckWholePng) once
// wait is spent is not copied: the error says why.
errors::Result<std::string> CopyPhotoToStaticPath(const std::string& corePhoto, std::string_view folder,
                                                  const PhotoWait& wait);

// Copies the photo at source (one the station kept) to TempFolder(folder)/<uuid>.png;
// that path, or the error with nothing left behind.
errors::Result<std::string> CopyToTempFolder(const std::string& source, std::string_view folder);

// folder/<id>.png, cleaned: where the photo of the record with that id is
// filed, and what its photo column holds.
std::string StoredPhotoPath(std::string_view folder, std::uint64_t recordId);

// Places the temporary photo at folder/<id>.png, replacing a file of that
// name: written whole under a passing name, synced, renamed, and the folder
// synced, so the photo is on disk before its record is committed. The
// temporary photo stays for the caller to remove. The new path, or the error
// (logged) with nothing left behind.
errors::Result<std::string> RenamePhotoInStaticPath(std::string_view folder, std::uint64_t recordId,
                                                    const std::string& tempfilepath);

// Removes folder/<id>.png when it is a regular file; never a folder or a link.
void RemovePhoto(std::string_view folder, std::uint64_t recordId);
// Removes a photo of the temporary folder; nothing outside it.
void RemoveTempPhoto(std::string_view folder, const std::string& path);

// Removes what interrupted work left behind: every regular file in the
// temporary folder, the passing names of unfinished filings, and the photos
// named <digits>.png that isStored does not claim. Each removal is logged.
void SweepLeftovers(std::string_view folder, const std::function<bool(std::uint64_t)>& isStored);

}  // namespace apiserver::photo
