// The station backend: the Station built from the settings file, started,
// and stopped in order on SIGTERM or SIGINT.

#include "base/errors/errors.h"
#include "base/logging/log.h"
#include "base/settings/settings.h"
#include "base/settings/timings.h"
#include "base/support/text.h"
#include "http/limits.h"
#include "station/station.h"
#include "tasks/services/service.h"

#include <malloc.h>
#include <pthread.h>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

using namespace apiserver;

#ifndef APISERVER_VERSION
#define APISERVER_VERSION ""
#endif

namespace {

// The version text fixed when the program is built; empty when the build gives none.
constexpr const char* kBuildVersion = APISERVER_VERSION;

std::string absoluteDirOf(const char* program) {
  std::filesystem::path dir = std::filesystem::path(program ? program : "").parent_path();
  if (dir.empty()) dir = ".";
  std::error_code ec;
  auto abs = std::filesystem::absolute(dir, ec);
  if (ec) {
    std::fprintf(stderr, "%s\n", ec.message().c_str());
    std::_Exit(2);
  }
  return support::CleanPath(abs.string());
}

}  // namespace

int main(int, char** argv) {
  // A peer that goes away mid-write must not end the station.
  std::signal(SIGPIPE, SIG_IGN);
  // A stop is taken by the main thread alone, in order (see the end); every
  // thread started from here on inherits the block.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // Buffers of a megabyte and more (a CSV export is ten) go back to the system
  // when freed. Left to itself, malloc raises this bound after the first such
  // free and keeps every later one in the freeing thread's arena: a few exports
  // on the server's threads held over 150 MB for good. Replies below the bound
  // (a listing is a few hundred kilobytes) stay in the arenas, where reusing
  // them costs no page faults.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);  // NOLINT(concurrency-mt-unsafe): no other thread exists yet
  mallopt(M_TRIM_THRESHOLD, 2 << 20);  // NOLINT(concurrency-mt-unsafe): likewise
  // One arena per core rather than malloc's eight per core: under 256
  // connections the server's threads each kept freed memory in an arena of
  // their own (29 MiB private against 16 MiB), for no gain in requests served.
  // NOLINTNEXTLINE(concurrency-mt-unsafe): likewise
  mallopt(M_ARENA_MAX, static_cast<int>(std::max(2U, std::thread::hardware_concurrency())));
  // Descriptors up to the hard limit: the server's own bounds decide how many
  // clients it holds, and the files the station works with are never starved.
  http::RaiseOpenFileLimit();

  auto read = settings::Load();  // 1
  // Settings that were not read would start a station on port 0 with no database.
  if (!read) logging::Fatal(errors::kUnableToReadFile, ":", read.error());
  logging::SetDetailed(read->App.Debug);  // 2
  // 3 and 4: where the program lies, and its version.
  station::Station station(std::move(*read), absoluteDirOf(argv[0]), kBuildVersion, settings::Timings{},
                           [] { (void)services::kCore.Restart(); });
  // 5 to 13; the service manager starts a station that could not start again.
  if (auto started = station.Start(); !started) logging::Fatal(started.error());

  // 14: the tasks run until systemd (or a terminal) asks the station to stop.
  int signal = 0;
  while (sigwait(&stopSignals, &signal) != 0) {
  }
  logging::Warning("Stopping on", sigdescr_np(signal));  // strsignal's buffer is shared
  station.Stop();
  logging::Warning("Stopped");
  // Everything that writes is joined and its files are synced; what is left
  // (the Station with its database pool, the caches, the logger) is not torn
  // down piece by piece, which only costs time and order at the last moment.
  std::fflush(nullptr);
  std::_Exit(0);
}
