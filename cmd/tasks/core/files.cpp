#include "tasks/core/files.h"

#include "base/errors/check.h"
#include "base/logging/log.h"
#include "base/support/file.h"
#include "base/support/text.h"
#include "tasks/core/filewait.h"

#include <unistd.h>
#include <boost/json/parse.hpp>

#include <cerrno>
#include <cstdio>

namespace apiserver::core {

namespace {

std::string tempPathBeside(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".temp";
  return path.substr(0, slash + 1) + ".temp";
}

// Whether text is one whole JSON value: what a half-written file is not.
bool parses(std::string_view text) {
  boost::system::error_code ec;
  (void)boost::json::parse(text, ec);
  return !ec;
}

// content, or when it is not JSON, the file read again once finished closes
// it (or after wait): a writer that writes in place in several steps is read
// whole. The content stands when the file is gone meanwhile.
std::string readWhole(const std::string& path, std::string content, FileWait& finished,
                      std::chrono::milliseconds wait) {
  if (parses(content) || wait.count() <= 0) return content;
  finished.Wait(wait);
  if (auto again = support::ReadFile(path)) return std::move(*again);
  return content;
}

}  // namespace

void JsonRequest(const std::string& target, std::string_view request) {
  logging::Println("RXDATA content:", request);
  std::string temp = tempPathBeside(target);
  // Whatever an earlier run or another process left at the temporary name goes
  // first (a link is removed, not followed); a request not written whole is
  // never put in place.
  ::unlink(temp.c_str());
  auto written = support::WriteFile(temp, request, 0644);
  if (!written) {
    errors::CheckError(written, errors::kUnableToCreateFile);
    return;
  }
  if (std::rename(temp.c_str(), target.c_str()) != 0) {
    errors::Error e{"rename " + temp + " " + target + ": " + support::ErrnoText(errno)};
    errors::CheckError(&e, errors::kUnableToCreateFile);
  }
}

errors::Result<std::string> JsonResponse(const std::string& path, const settings::Timings& timings) {
  FileWait wake(path);
  const auto pause = timings.responsePause;
  const auto deadline = std::chrono::steady_clock::now() + timings.responseAttempts * pause;
  auto nextPoll = std::chrono::steady_clock::now();
  while (true) {
    wake.Drain();
    if (auto content = support::ReadFile(path)) {
      auto left = std::chrono::floor<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      std::string whole = readWhole(path, std::move(*content), wake, std::min(timings.halfWrittenWait, left));
      logging::Println("json file content:" + whole);
      return whole;
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return errors::Fail("file reading timeout");
    // The fixed polls keep their pace; the answer finished cuts a pause short.
    while (nextPoll <= now) nextPoll += pause;
    auto until = std::min(nextPoll, deadline);
    wake.Wait(std::chrono::ceil<std::chrono::milliseconds>(until - now));
  }
}

std::optional<std::string> MeasureTrigger(const std::string& path, bool removeFile, FileWait* finished,
                                          std::chrono::milliseconds halfWritten) {
  if (finished != nullptr) finished->Drain();
  auto content = support::ReadFile(path);
  if (!content) return std::nullopt;
  if (finished != nullptr) *content = readWhole(path, std::move(*content), *finished, halfWritten);
  if (removeFile) {
    logging::Println("Removing json file");
    if (std::remove(path.c_str()) != 0) {
      errors::Error e{"remove " + path + ": " + support::ErrnoText(errno)};
      errors::CheckError(&e, errors::kUnableToRemoveFile);
    }
  }
  return std::move(*content);
}

}  // namespace apiserver::core
