#include "files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace coresim {
namespace {

std::filesystem::path beside(const std::filesystem::path& path, std::string_view suffix) {
  std::filesystem::path other = path;
  other += suffix;
  return other;
}

std::string failure(std::string_view what, const std::filesystem::path& path) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

}  // namespace

std::expected<void, std::string> WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes) {
  const std::filesystem::path temp = beside(path, ".tmp");
  std::FILE* file = std::fopen(temp.c_str(), "wb");
  if (!file) return std::unexpected(failure("cannot create", temp));
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (std::fclose(file) != 0 || !written) {
    std::string error = failure("cannot write", temp);
    std::remove(temp.c_str());
    return std::unexpected(std::move(error));
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    std::string error = failure("cannot rename onto", path);
    std::remove(temp.c_str());
    return std::unexpected(std::move(error));
  }
  return {};
}

std::expected<std::optional<std::string>, std::string> TakeFile(const std::filesystem::path& path) {
  const std::filesystem::path taken = beside(path, ".taken");
  if (std::rename(path.c_str(), taken.c_str()) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(failure("cannot take", path));
  }
  std::ifstream in(taken, std::ios::binary);
  std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const bool read = !in.bad() && in.is_open();
  in.close();
  std::remove(taken.c_str());
  if (!read) return std::unexpected("cannot read " + taken.string());
  return content;
}

}  // namespace coresim
