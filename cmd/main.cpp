// The station backend: the Station built from the settings file, started,
// and stopped in order on SIGTERM or SIGINT.

#include "base/errors/errors.h"
#include "base/logging/log.h"
#include "base/settings/settings.h"
#include "base/settings/testtimings.h"
#include "base/settings/timings.h"
#include "base/support/memory.h"
#include "base/support/text.h"
#include "http/limits.h"
#include "station/station.h"
#include "tasks/services/service.h"

#include <pthread.h>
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
  support::ConfigureMalloc();
  // Descriptors up to the hard limit: the server's own bounds decide how many
  // clients it holds, and the files the station works with are never starved.
  http::RaiseOpenFileLimit();

  auto read = settings::Load();  // 1
  // Settings that were not read would start a station on port 0 with no database.
  if (!read) logging::Fatal(errors::kUnableToReadFile, ":", read.error());
  logging::SetDetailed(read->App.Debug);  // 2
  // 3 and 4: where the program lies, and its version.
  station::Station station(std::move(*read), absoluteDirOf(argv[0]), kBuildVersion, settings::RunTimings(),
                           [] { (void)services::kCore.Restart(); });
  // 5 to 13; the service manager starts a station that could not start again.
  if (auto started = station.Start(); !started) logging::Fatal(started.error());

  // What a burst of requests left free goes back once the station is quiet.
  const support::HeapTrimmer trimmer([&station] { station.Parts().pool.ReleaseMemory(); });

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
