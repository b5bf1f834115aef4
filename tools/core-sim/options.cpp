#include "options.h"

#include <charconv>

#include "scenario.h"

namespace coresim {
namespace {

// The notifier reports a silent core after about 25 seconds without a reading.
constexpr std::chrono::milliseconds kLongestInterval{20000};
constexpr std::chrono::milliseconds kShortestInterval{20};
constexpr std::chrono::milliseconds kLongestAnswerDelay{60000};

std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::expected<Options, std::string> ParseOptions(std::span<const std::string_view> args) {
  Options options;
  std::filesystem::path dir;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    std::optional<std::string_view> inlineValue;
    if (auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      inlineValue = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    }
    if (inlineValue && (arg == "--help" || arg == "--scanner" || arg == "--once"))
      return std::unexpected(std::string(arg) + " takes no value");
    auto value = [&]() -> std::expected<std::string_view, std::string> {
      if (inlineValue) return *inlineValue;
      if (i + 1 >= args.size()) return std::unexpected(std::string(arg) + " needs a value");
      return args[++i];
    };
    auto milliseconds = [&](std::chrono::milliseconds lo,
                            std::chrono::milliseconds hi) -> std::expected<std::chrono::milliseconds, std::string> {
      auto text = value();
      if (!text) return std::unexpected(text.error());
      auto n = number(*text);
      if (!n || *n < static_cast<std::uint64_t>(lo.count()) || *n > static_cast<std::uint64_t>(hi.count()))
        return std::unexpected(std::string(arg) + " takes milliseconds from " + std::to_string(lo.count()) + " to " +
                               std::to_string(hi.count()));
      return std::chrono::milliseconds(*n);
    };
    auto path = [&](std::filesystem::path& target) -> std::expected<void, std::string> {
      auto text = value();
      if (!text) return std::unexpected(text.error());
      if (text->empty()) return std::unexpected(std::string(arg) + " needs a path");
      target = *text;
      return {};
    };

    std::expected<void, std::string> done;
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--dir") {
      done = path(dir);
    } else if (arg == "--request") {
      done = path(options.request);
    } else if (arg == "--response") {
      done = path(options.response);
    } else if (arg == "--automesure") {
      done = path(options.automesure);
    } else if (arg == "--photo") {
      done = path(options.photo);
    } else if (arg == "--scenario") {
      auto text = value();
      if (!text) return std::unexpected(text.error());
      if (!FindScenario(*text)) return std::unexpected("no scenario \"" + std::string(*text) + "\"; see --help");
      options.scenario = *text;
    } else if (arg == "--interval") {
      auto ms = milliseconds(kShortestInterval, kLongestInterval);
      if (!ms) return std::unexpected(ms.error());
      options.interval = *ms;
    } else if (arg == "--answer-delay") {
      auto ms = milliseconds(std::chrono::milliseconds(0), kLongestAnswerDelay);
      if (!ms) return std::unexpected(ms.error());
      options.answerDelay = *ms;
    } else if (arg == "--answer-form") {
      auto text = value();
      if (!text) return std::unexpected(text.error());
      if (*text != "whole" && *text != "garbage" && *text != "halves")
        return std::unexpected("--answer-form takes whole, garbage or halves");
      options.answerForm = *text;
    } else if (arg == "--scanner") {
      options.scanner = true;
    } else if (arg == "--scanner-link") {
      done = path(options.scannerLink);
      options.scanner = true;
    } else if (arg == "--once") {
      options.once = true;
    } else if (arg == "--seed") {
      auto text = value();
      if (!text) return std::unexpected(text.error());
      auto n = number(*text);
      if (!n) return std::unexpected("--seed takes a whole number");
      options.seed = *n;
    } else {
      return std::unexpected("unknown argument \"" + std::string(args[i]) + "\"; see --help");
    }
    if (!done) return std::unexpected(done.error());
  }
  if (options.help) return options;

  // The demo's settings name the files so inside one folder.
  for (auto [target, name] :
       {std::pair{&options.request, "request.json"}, std::pair{&options.response, "response.json"},
        std::pair{&options.automesure, "automesure.json"}, std::pair{&options.photo, "photo.png"}}) {
    if (!target->empty()) continue;
    if (dir.empty())
      return std::unexpected(
          std::string("--dir is needed unless --request, --response, --automesure and --photo are all given"));
    *target = dir / name;
  }
  if (!options.scannerLink.empty()) {
    const auto link = options.scannerLink.lexically_normal();
    for (const auto* file : {&options.request, &options.response, &options.automesure, &options.photo})
      if (file->lexically_normal() == link)
        return std::unexpected("--scanner-link names an exchange file: " + link.string());
  }
  return options;
}

std::string Usage() {
  std::string text =
      "Usage: core-sim --dir DIR [options]\n"
      "Plays the measuring core through its exchange files: answers requests and\n"
      "writes readings, with a photo of the platform before each measurement.\n"
      "\n"
      "  --dir DIR            request.json, response.json, automesure.json, photo.png in DIR\n"
      "  --request PATH       the request file (overrides --dir); likewise\n"
      "  --response PATH        --response, --automesure and --photo\n"
      "  --automesure PATH\n"
      "  --photo PATH\n"
      "  --scenario NAME      what lies on the platform (default demo), one of:\n";
  for (const Scenario& s : Scenarios()) {
    text += "                         ";
    text += s.name;
    text += std::string(11 - std::min<std::size_t>(s.name.size(), 10), ' ');
    text += s.about;
    text += '\n';
  }
  text +=
      "  --interval MS        time between readings (default 1500)\n"
      "  --answer-delay MS    time to answer every request (default: each command's own, under a second)\n"
      "  --answer-form FORM   whole (default), garbage (answers that are not JSON) or halves\n"
      "                       (each answer written in place in two halves 300 ms apart)\n"
      "  --scanner            act as the barcode scanner on a pseudo-terminal; its path is\n"
      "                       printed on standard output\n"
      "  --scanner-link PATH  also name that terminal by a symbolic link at PATH (implies --scanner)\n"
      "  --seed N             another set of parcels (default 1)\n"
      "  --once               play the scenario once and exit, instead of over and over\n"
      "  --help               this text\n";
  return text;
}

}  // namespace coresim
