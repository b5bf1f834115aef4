#pragma once
// The exchange files: written so that a reader never sees half of one, and
// taken so that a request renamed in meanwhile is never lost.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace coresim {

// Writes beside the target and renames over it.
std::expected<void, std::string> WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes);

// Moves the file aside under a name of our own before reading and removing it:
// a newer file renamed onto `path` meanwhile stays in place for the next look.
// Nothing when there is no file.
std::expected<std::optional<std::string>, std::string> TakeFile(const std::filesystem::path& path);

}  // namespace coresim
