/*
 * Runs commands with a log of what was started and what failed, and holds small helpers for
 * default values, stoppable pauses and hiding passwords. The text form of ExecuteCommand splits
 * its line and hands over to the argument form, which calls RunProcess. kMaskedPassword stands in
 * for a password in the logged line and in masked addresses alike.
 */
#include "base/support/support.h"

#include "base/logging/log.h"
#include "base/support/process.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace apiserver::support {

namespace {
// Text after the last newline always counts as a line: "a\n" gives "a" and "", and empty output
// gives one empty line.
std::vector<std::string> splitLines(std::string_view out) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    std::size_t nl = out.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.emplace_back(out.substr(start));
      return lines;
    }
    lines.emplace_back(out.substr(start, nl - start));
    start = nl + 1;
  }
}
}  // namespace

CommandResult ExecuteCommand(const std::vector<Arg>& command) {
  std::vector<std::string> argv;
  argv.reserve(command.size());
  std::string line;
  for (const Arg& a : command) {
    argv.push_back(a.text);
    if (!line.empty()) line += ' ';
    // Only the logged line is masked; argv already holds the real text.
    line += a.password ? kMaskedPassword : std::string_view(a.text);
  }
  logging::Println(line);

  ProcessResult run = RunProcess(argv);
  CommandResult result;
  // Split before the error check, so a failed command's output still reaches the caller.
  result.lines = splitLines(run.output);
  if (run.error) {
    logging::Println(run.error->text);
    result.error = std::move(run.error);
    return result;
  }
  result.ok = true;
  return result;
}

CommandResult ExecuteCommand(std::string_view commandLine) {
  std::vector<Arg> command;
  std::size_t start = 0;
  while (true) {
    std::size_t blank = commandLine.find(' ', start);
    // For the last word blank is npos, and substr cuts the oversized length to what remains. There
    // is no quoting, and two blanks in a row give an empty argument.
    command.emplace_back(commandLine.substr(start, blank - start));
    if (blank == std::string_view::npos) break;
    start = blank + 1;
  }
  return ExecuteCommand(command);
}

void GetDefaultIfEmpty(std::string& value, std::string_view defaultValue) {
  if (value.empty()) value = defaultValue;
}

bool SleepFor(const std::stop_token& stop, std::chrono::milliseconds d) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  // The predicate is never true, so a spurious wake-up does not shorten the pause; only the time
  // or a stop request ends it.
  cv.wait_for(lock, stop, d, [] { return false; });
  return !stop.stop_requested();
}

std::string MaskedAddress(std::string_view address) {
  auto sep = address.find("://");
  if (sep == std::string_view::npos) return std::string(address);
  std::size_t from = sep + 3;
  std::size_t end = std::min(address.find_first_of("/?#", from), address.size());
  std::size_t at = address.substr(0, end).rfind('@');
  // An '@' before the "://" belongs to no user part, so the address is returned unchanged.
  if (at == std::string_view::npos || at < from) return std::string(address);
  std::string_view user = address.substr(from, at - from);
  std::size_t colon = user.find(':');
  std::string out(address.substr(0, from));
  if (colon != std::string_view::npos) (out += user.substr(0, colon)) += ':';
  out += kMaskedPassword;
  out += address.substr(at);
  return out;
}

}  // namespace apiserver::support
