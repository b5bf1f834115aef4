// The station backend: start-up in its fixed order, then the long-lived tasks.

#include "api/app.h"
#include "api/guard.h"
#include "base/logging/log.h"
#include "base/settings/settings.h"
#include "base/support/text.h"
#include "domain/measurement/database.h"
#include "domain/migration/migration.h"
#include "http/limits.h"
#include "station/firstrun.h"
#include "station/station.h"
#include "store/db/open.h"
#include "tasks/keyboard/heartbeat.h"
#include "tasks/notifier/notifier.h"
#include "tasks/scanner/scanner.h"
#include "tasks/services/networkmanager.h"
#include "tasks/services/service.h"

#include <malloc.h>
#include <pthread.h>
#include <unistd.h>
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

  // What was read serves the steps up to the Station, which then keeps it.
  auto loaded = settings::Load();  // 1
  // Settings that were not read would start a station on port 0 with no database.
  if (!loaded) logging::Fatal(errors::kUnableToReadFile, ":", loaded.error());
  settings::TomlAppConfig read = std::move(*loaded);
  // A PIN that is guessed in minutes would only look like protection.
  if (auto pin = api::CheckPinSetting(read.Webserver.StationPin); !pin) logging::Fatal(pin.error().text);
  logging::SetDetailed(read.App.Debug);                // 2
  const std::string workDir = absoluteDirOf(argv[0]);  // 3
  const std::string version = kBuildVersion;           // 4
  auto pool = db::OpenDatabase(read.Database.DbFile);  // 5
  migration::Migrate(*pool);
  station::PreparePhotoFolders(read.Webserver.StaticPhotoPath);  // 6
  // Before anything stores a measurement: photos of an interrupted save go.
  measurement::SweepPhotos(*pool, read.Webserver.StaticPhotoPath);
  station::InsertDefaultRecords(*pool, read.System.DefaultWifiPass,
                                read.Webserver.TimeFormat);  // 7
  station::Station station(std::move(read), std::move(pool), settings::Timings{},
                           [] { (void)services::kCore.Restart(); });
  if (auto live = station.live.Load(*station.pool); !live)
    logging::Fatal(errors::kUnableToGetDataFromDb, ":", live.error());
  station.workDir = workDir;
  station.version = version;
  const http::App app = api::StartWebServer(station);  // 8

  // 9: the barcode scanner task.
  std::jthread scanner([&](std::stop_token stop) { station.scanner.Run(stop, station.config.BarcodeScanner.Device); });

  std::jthread keyboard = keyboard::InitializeInputEmulator(station.config.System.UinputPath);  // 10

  services::PrepareNetworkManager(station.config.System);  // 11
  logging::Println("Back version:", version);              // 12

  // 13: the web server and the notifier.
  std::unique_ptr<http::Server> web = api::RunWeb(app, station.config.Webserver.Port);
  // A station that cannot serve must not run on without its server: ending
  // here lets the service manager start it again until the port is free.
  if (!web) logging::Fatal("Stopping: the web server cannot listen");
  station.courier.Start();
  std::jthread notifier([&station](std::stop_token stop) {
    notifier::Run(stop, station.timings, station.config, *station.pool, station.hub, station.lights, station.scanner,
                  station.courier, station.notifierCounts);
  });

  // 14: the tasks run until systemd (or a terminal) asks the station to stop.
  int signal = 0;
  while (sigwait(&stopSignals, &signal) != 0) {
  }
  logging::Warning("Stopping on", sigdescr_np(signal));  // strsignal's buffer is shared
  // In order: the ERP's post in hand is cancelled (its record keeps "ERR" and
  // goes at the next start), so no request waits on it; no new requests (the
  // ones in hand finish, front ends are told 1001 "going away"), then the
  // notifier, which never stops inside a save, then the tasks that only wait.
  station.courier.Stop();
  if (web) web->Stop();
  notifier.request_stop();
  notifier.join();
  scanner.request_stop();
  keyboard.request_stop();
  scanner.join();
  if (keyboard.joinable()) keyboard.join();
  station.handOver.Stop();
  station.exchange.Stop();
  logging::Warning("Stopped");
  // Everything that writes is joined and its files are synced; what is left
  // (the Station with its database pool, the caches, the logger) is not torn
  // down piece by piece, which only costs time and order at the last moment.
  std::fflush(nullptr);
  std::_Exit(0);
}
