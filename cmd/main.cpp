// The station backend: start-up in its fixed order, then the long-lived tasks.

#include "algorythm/automesure.h"
#include "db/initdb/initdb.h"
#include "hardware/inputemulator/inputemulator.h"
#include "logging/log.h"
#include "models/mesure/database.h"
#include "models/support/text.h"
#include "peripherial/scanner.h"
#include "settings/settings.h"
#include "system/configurator/configprepeare.h"
#include "system/initscript/initscript.h"
#include "webserver/limits.h"
#include "webserver/webserver.h"

#include <malloc.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#ifndef APISERVER_VERSION
#define APISERVER_VERSION ""
#endif

namespace {

// The version text fixed when the program is built; empty when the build gives none.
constexpr const char* bV = APISERVER_VERSION;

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
  // Buffers of a megabyte and more (a CSV export is ten) go back to the system
  // when freed. Left to itself, malloc raises this bound after the first such
  // free and keeps every later one in the freeing thread's arena: a few exports
  // on the server's threads held over 150 MB for good. Replies below the bound
  // (a listing is a few hundred kilobytes) stay in the arenas, where reusing
  // them costs no page faults.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_TRIM_THRESHOLD, 2 << 20);
  // Descriptors up to the hard limit: the server's own bounds decide how many
  // clients it holds, and the files the station works with are never starved.
  webserver::RaiseOpenFileLimit();

  settings::Load();                                        // 1
  if (!settings::AppConfig.App.Debug) logging::Silence();  // 2
  settings::WorkDir = absoluteDirOf(argv[0]);              // 3
  settings::BackVersion = bV;                              // 4
  db::InitDB();                                            // 5
  configurator::DirectoryStructPrepeare();                 // 6
  // Before anything stores a measurement: photos of an interrupted save go.
  mesure::SweepPhotos();
  configurator::DBAppSettingsPrepeare();                   // 7
  const webserver::App app = webserver::StartWebServer();  // 8

  // 9: the barcode scanner task.
  std::jthread scanner(peripherial::StartScanner);

  std::jthread keyboard = inputemulator::InitializeInputEmulator();  // 10

  initscript::doRunningService();                            // 11
  logging::Println("Back version:", settings::BackVersion);  // 12

  // 13: the web server and the notifier.
  std::jthread web([&app] { webserver::RunWeb(app); });
  std::jthread notifier(algorythm::NotifierNew);

  // 14: the tasks run for the life of the process; nothing ends it from here.
  while (true) pause();
}
