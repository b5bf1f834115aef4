/*
 * Turns the command line into an Options value, or into one line of text for the user. CLI11 first
 * puts paths and numbers into local strings, with a check on each; then the numbers are converted,
 * gaps among the four exchange paths are filled from --dir, and the scanner link is compared with
 * those paths. An empty local string stands for an option not given, which works because the
 * checks refuse empty text.
 */
#include "options.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <vector>

#include "scenario.h"

namespace coresim {
namespace {

// The notifier reports a silent core after about 25 seconds without a reading.
constexpr std::chrono::milliseconds kLongestInterval{20000};
constexpr std::chrono::milliseconds kShortestInterval{20};
constexpr std::chrono::milliseconds kLongestAnswerDelay{60000};

// Accepts decimal digits only, and only if they make up the whole text: "010" gives 10, while
// "12x", "-1", "+5", the empty string and a value beyond 64 bits give nothing.
std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The checks CLI11 runs on an option's text before it converts it; a failure
// reads "--option: " and the text returned.
CLI::Validator nonEmptyPath() {
  // An empty result tells CLI11 that the text passed.
  return {[](std::string& text) { return text.empty() ? std::string("needs a path") : std::string(); }, "PATH"};
}

// Both bounds are inclusive and must not be negative, since they are compared as unsigned values.
// The lambda copies them because it runs during parsing, after this function has returned.
CLI::Validator millisecondsFrom(std::chrono::milliseconds lo, std::chrono::milliseconds hi) {
  return {[lo, hi](std::string& text) {
            auto n = number(text);
            if (n && *n >= static_cast<std::uint64_t>(lo.count()) && *n <= static_cast<std::uint64_t>(hi.count()))
              return std::string();
            return "takes milliseconds from " + std::to_string(lo.count()) + " to " + std::to_string(hi.count());
          },
          "MS"};
}

}  // namespace

std::expected<Options, std::string> ParseOptions(std::span<const std::string_view> args) {
  Options options;
  // CLI11 keeps references to these and to the fields of options, so they must outlive the parse
  // call.
  std::string dir, request, response, automeasure, photo, scannerLink;
  // Numbers are taken as text and read in decimal here: CLI11 would read
  // "010" as octal and wrap "-1" round into an unsigned value.
  std::string interval, answerDelay, seed;

  CLI::App app{"core-sim"};
  // Usage() is the help text, with the scenarios listed; the last of a
  // repeated option wins; a flag takes no value.
  app.set_help_flag();
  // Options copy these defaults when they are added, so this line has to come before the first
  // add_flag or add_option.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)->disable_flag_override();
  app.add_flag("-h,--help", options.help);
  app.add_option("--dir", dir)->check(nonEmptyPath());
  app.add_option("--request", request)->check(nonEmptyPath());
  app.add_option("--response", response)->check(nonEmptyPath());
  app.add_option("--automesure", automeasure)->check(nonEmptyPath());
  app.add_option("--photo", photo)->check(nonEmptyPath());
  // Bound straight to the field, so the default scenario stays when the option is absent; the
  // check sees only names the user typed.
  app.add_option("--scenario", options.scenario)
      ->check(CLI::Validator(
          [](std::string& name) { return FindScenario(name) ? std::string() : "no scenario \"" + name + "\""; },
          "NAME"));
  app.add_option("--interval", interval)->check(millisecondsFrom(kShortestInterval, kLongestInterval));
  app.add_option("--answer-delay", answerDelay)
      ->check(millisecondsFrom(std::chrono::milliseconds(0), kLongestAnswerDelay));
  app.add_option("--answer-form", options.answerForm)
      ->check(CLI::Validator(
          [](std::string& form) {
            bool known = form == "whole" || form == "garbage" || form == "halves";
            return known ? std::string() : std::string("takes whole, garbage or halves");
          },
          "FORM"));
  app.add_flag("--scanner", options.scanner);
  app.add_option("--scanner-link", scannerLink)->check(nonEmptyPath());
  app.add_flag("--once", options.once);
  app.add_option("--seed", seed)
      ->check(CLI::Validator(
          [](std::string& text) { return number(text) ? std::string() : std::string("takes a whole number"); }, "N"));

  // CLI11 takes the arguments last first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    // Checks run inside this call, so a bad value is reported even when --help is also present.
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    return std::unexpected(std::string(e.what()) + "; see --help");
  }
  // Returns before the paths are settled, so that --help works without --dir.
  if (options.help) return options;

  options.request = request;
  options.response = response;
  options.automeasure = automeasure;
  options.photo = photo;
  options.scannerLink = scannerLink;
  options.scanner = options.scanner || !scannerLink.empty();
  // The check already put this text through number(), so the result holds a value here and in the
  // two conversions below.
  if (!interval.empty()) options.interval = std::chrono::milliseconds(*number(interval));
  // A given "0" sets a delay of zero, which differs from leaving the field unset and so keeping
  // each command's own delay.
  if (!answerDelay.empty()) options.answerDelay = std::chrono::milliseconds(*number(answerDelay));
  if (!seed.empty()) options.seed = *number(seed);

  // The demo's settings name the files so inside one folder.
  for (auto [target, name] :
       {std::pair{&options.request, "request.json"}, std::pair{&options.response, "response.json"},
        std::pair{&options.automeasure, "automesure.json"}, std::pair{&options.photo, "photo.png"}}) {
    // A path given by its own option wins over the folder: "--dir d --photo p.png" leaves the
    // photo at p.png and puts the other three in d.
    if (!target->empty()) continue;
    if (dir.empty())
      return std::unexpected(
          std::string("--dir is needed unless --request, --response, --automesure and --photo are all given"));
    *target = std::filesystem::path(dir) / name;
  }
  if (!options.scannerLink.empty()) {
    // Normalising makes "d/./photo.png" and "d/photo.png" compare equal. The comparison works on
    // the text of the paths, so the files need not exist. A rename onto a shared path would
    // replace the link with a file.
    const auto link = options.scannerLink.lexically_normal();
    for (const auto* file : {&options.request, &options.response, &options.automeasure, &options.photo})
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
    // Pads the name to 11 columns: "demo" gets 7 spaces. Capping the size at 10 leaves at least
    // one space after a longer name and keeps the unsigned subtraction from wrapping.
    text += std::string(11 - std::min<std::size_t>(s.name.size(), 10), ' ');
    text += s.about;
    text += '\n';
  }
  // The defaults quoted here are plain text, so a change to the initial values in Options has to
  // be repeated here.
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
