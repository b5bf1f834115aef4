// The stand-in measuring core, for the demo and the tests.

#include <atomic>
#include <csignal>
#include <iostream>
#include <string_view>
#include <vector>

#include "options.h"
#include "station.h"

namespace {

std::atomic<bool> stopRequested{false};

void onSignal(int) { stopRequested.store(true); }

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  auto options = coresim::ParseOptions(args);
  if (!options) {
    std::cerr << "core-sim: " << options.error() << '\n';
    return 2;
  }
  if (options->help) {
    std::cout << coresim::Usage();
    return 0;
  }

  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A closed standard output must not kill the core halfway through a file.
  signal(SIGPIPE, SIG_IGN);

  return coresim::Run(*options, stopRequested);
}
