// WebSocket listeners and a stand-in core for the load and soak runs: connects
// the given number of clients to the station, writes a reading every interval
// (a parcel, then the empty platform, in turn, each whole by a rename) for the
// given seconds, and counts what each client received. Every reading gives one
// message, so every client must count as many as were written.
//
//   listeners PORT CLIENTS AUTOMEASURE_PATH INTERVAL_MS SECONDS [FROM]
//
// FROM: the loopback address the clients connect from (127.0.0.1 unless
// given), so that a load from 127.0.0.1 beside them keeps all of that
// address's share of connections.

#include "testcore.h"
#include "wsclient.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7) {
    std::fprintf(stderr, "usage: listeners PORT CLIENTS AUTOMESURE_PATH INTERVAL_MS SECONDS [FROM]\n");
    return 2;
  }
  const char* from = argc == 7 ? argv[6] : nullptr;
  auto port = static_cast<unsigned short>(std::atoi(argv[1]));
  int clients = std::atoi(argv[2]);
  std::filesystem::path reading = argv[3];
  std::chrono::milliseconds interval(std::atoi(argv[4]));
  std::chrono::seconds seconds(std::atoi(argv[5]));

  std::vector<std::unique_ptr<wsclient::Client>> ws;
  for (int i = 0; i < clients; ++i) ws.push_back(std::make_unique<wsclient::Client>(port, "/ws/notifier", 0, from));
  std::vector<std::atomic<long>> got(clients);
  std::atomic<long> written = 0;
  std::atomic<bool> writing = true;
  std::vector<std::jthread> readers;
  for (int i = 0; i < clients; ++i) {
    readers.emplace_back([&, i] {
      // After the last reading, a few seconds for the last messages.
      while (true) {
        auto m = ws[i]->Read(writing ? 30s : 3s);
        if (!m) return;
        // Once the readings stop, the station tells its front ends, some 25 s
        // later, that the core is gone; that notice is not a reading's message.
        if (!writing && m->find(R"("error":"backend_fail")") != std::string::npos) return;
        ++got[i];
        if (!writing && got[i] >= written) return;
      }
    });
  }
  auto end = std::chrono::steady_clock::now() + seconds;
  for (long n = 0; std::chrono::steady_clock::now() < end; ++n) {
    fixture::TestCore::WriteAtomically(
        reading, n % 2 == 0 ? R"({"X":100,"Y":300,"Z":200,"W":1500})" : R"({"MEASURE_ERROR_EMPTY_W":true})");
    ++written;
    std::this_thread::sleep_for(interval);
  }
  writing = false;
  readers.clear();
  long least = written, most = 0;
  for (auto& g : got) {
    least = std::min(least, g.load());
    most = std::max(most, g.load());
  }
  std::printf("readings written %ld; messages per client: least %ld, most %ld; every client got every message: %s\n",
              written.load(), least, most, least == written && most == written ? "yes" : "NO");
  return least == written && most == written ? 0 : 1;
}
