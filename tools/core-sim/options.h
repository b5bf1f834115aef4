#pragma once
// The command line.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace coresim {

struct Options {
  std::filesystem::path request;
  std::filesystem::path response;
  std::filesystem::path automeasure;
  std::filesystem::path photo;
  std::string scenario{"demo"};
  std::chrono::milliseconds interval{1500};
  std::optional<std::chrono::milliseconds> answerDelay;  // else each command's own
  // How answers reach the response file: whole by a rename ("whole"), as text
  // that is not JSON ("garbage"), or written in place in two halves a moment
  // apart ("halves"), the last two as a broken core would.
  std::string answerForm{"whole"};
  bool scanner{};
  std::filesystem::path scannerLink;
  bool once{};
  std::uint64_t seed{1};
  bool help{};
};

// The arguments after the program name. The error is a line for the user.
std::expected<Options, std::string> ParseOptions(std::span<const std::string_view> args);

std::string Usage();

}  // namespace coresim
