// Latency of the live notifier, from the moment a reading's file appears to the
// moment each WebSocket client holds the frame, and the station's idle CPU use
// and memory. Built and run by notifier.sh.

#include "erpserver.h"
#include "fixture.h"
#include "memory.h"
#include "testcore.h"
#include "wsclient.h"

#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  auto i = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// Clock ticks of CPU time of a process.
long long cpuTicks(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(in)), {});
  std::istringstream rest(s.substr(s.rfind(')') + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; rest >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) {
      stime = std::stoll(field);
      break;
    }
  }
  return utime + stime;
}

struct Station {
  erpserver::Server erp;
  fixture::Station st;
  Station() {
    std::string& c = st.appConfig;
    c.replace(c.find("http://127.0.0.1:9/ws"), 21, erp.Url());
    // The log costs what it costs on a station: off, as shipped (BENCH_LOG=1
    // keeps it, to see why a run went wrong).
    if (std::getenv("BENCH_LOG") == nullptr) c.replace(c.find("Debug = true"), 12, "Debug = false");
  }
  void reading(std::string_view json) {
    st.WriteFile("core/photo.png", fixture::TestCore::Photo(0, 80, 80));
    st.WriteFile("core/.automesure.tmp", json);
  }
  // The moment the reading appears.
  Clock::time_point publish() {
    auto t = Clock::now();
    std::filesystem::rename(st.Path("core/.automesure.tmp"), st.Path("core/automesure.json"));
    return t;
  }
  void noScanner() {
    // The first-run configuration uses a scanner; this station has none.
    if (!st.SetScannerInUse(false)) std::fprintf(stderr, "the scanner could not be switched off\n");
  }
};

// The kinds of reading in one parcel's life, played in turn.
struct Kind {
  const char* name;
  const char* json;
};
constexpr Kind kCycle[] = {
    {"idle (empty platform)", R"({"MEASURE_ERROR_EMPTY_W":true})"},
    {"new parcel (stored, posted)", R"({"X":100,"Y":300,"Z":200,"W":1500})"},
    {"parcel still there", R"({"X":100,"Y":300,"Z":200,"W":1500})"},
    {"parcel still there", R"({"X":100,"Y":300,"Z":200,"W":1500})"},
};

int latency(int clients, int readings) {
  Station s;
  if (!s.st.Start()) {
    std::fprintf(stderr, "station did not start\n%s", s.st.Log().c_str());
    return 1;
  }
  s.noScanner();
  std::vector<std::unique_ptr<wsclient::Client>> ws;
  for (int i = 0; i < clients; ++i) ws.push_back(std::make_unique<wsclient::Client>(s.st.port()));

  // The first reading waits out the core's start-up time; it is not counted.
  s.reading(kCycle[0].json);
  s.publish();
  for (auto& c : ws) c->Read(30s);
  // That first message also switched the lights on.
  std::this_thread::sleep_for(1s);

  std::map<std::string, std::vector<double>> byKind;
  std::vector<double> all, slowest;
  for (int r = 0; r < readings; ++r) {
    const Kind& k = kCycle[r % 4];
    // Past the notifier's pause after its last message, so it waits for a file.
    std::this_thread::sleep_for(150ms + std::chrono::milliseconds(r % 7) * 5);
    s.reading(k.json);
    std::vector<Clock::time_point> got(ws.size());
    std::vector<char> ok(ws.size());
    std::vector<pollfd> fds(ws.size());
    for (std::size_t i = 0; i < ws.size(); ++i) fds[i] = {ws[i]->NativeHandle(), POLLIN, 0};
    auto t0 = s.publish();
    // One thread waits on every client's socket, so the figures are the
    // station's and not sixteen reader threads' turns on a small machine.
    std::size_t waiting = ws.size();
    while (waiting > 0 && Clock::now() - t0 < 10s) {
      if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
      for (std::size_t i = 0; i < ws.size(); ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        ok[i] = ws[i]->Read(1s).has_value();
        got[i] = Clock::now();
        fds[i].fd = -1;
        --waiting;
      }
    }
    double worst = 0;
    for (std::size_t i = 0; i < ws.size(); ++i) {
      if (!ok[i]) {
        std::fprintf(stderr, "client %zu missed reading %d (gave up after %.1f ms: %s) at %s\n", i, r, ms(got[i] - t0),
                     ws[i]->LastError().c_str(), s.st.Path("").c_str());
        return 1;
      }
      double d = ms(got[i] - t0);
      all.push_back(d);
      byKind[k.name].push_back(d);
      worst = std::max(worst, d);
    }
    slowest.push_back(worst);
  }
  std::printf("clients %d, readings %d, ERP answering at once on loopback\n", clients, readings);
  std::printf("  %-34s median %7.3f ms   p99 %7.3f ms   max %7.3f ms\n", "every frame", quantile(all, .5),
              quantile(all, .99), quantile(all, 1));
  std::printf("  %-34s median %7.3f ms   p99 %7.3f ms\n", "last client of each reading", quantile(slowest, .5),
              quantile(slowest, .99));
  for (const auto& [name, v] : byKind)
    std::printf("  %-34s median %7.3f ms   p99 %7.3f ms\n", name.c_str(), quantile(v, .5), quantile(v, .99));
  std::printf("  ERP posts received: %zu\n", s.erp.Requests().size());
  return 0;
}

int idle(int seconds) {
  Station s;
  if (!s.st.Start()) return 1;
  s.noScanner();
  wsclient::Client client(s.st.port());
  // Start-up and the notifier's first pass behind us.
  s.reading(kCycle[0].json);
  s.publish();
  client.Read(30s);
  std::this_thread::sleep_for(1s);
  int pid = s.st.pid();
  long long ticks0 = cpuTicks(pid);
  auto t0 = Clock::now();
  // An idle station: the core reports the empty platform every 2 s.
  for (int i = 0; i < seconds / 2; ++i) {
    std::this_thread::sleep_for(2s);
    s.reading(kCycle[0].json);
    s.publish();
    client.Read(5s);
  }
  double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  double cpu = static_cast<double>(cpuTicks(pid) - ticks0) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::printf("idle %.0f s (empty-platform reading every 2 s, 1 client): CPU %.3f s = %.3f %% of one core\n", wall, cpu,
              100.0 * cpu / wall);
  std::printf("memory: %s\n", bench::Memory(pid).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string what = argc > 1 ? argv[1] : "";
  if (what == "latency" && argc > 3) return latency(std::atoi(argv[2]), std::atoi(argv[3]));
  if (what == "idle" && argc > 2) return idle(std::atoi(argv[2]));
  std::fprintf(stderr, "usage: %s latency CLIENTS READINGS | idle SECONDS\n", argv[0]);
  return 2;
}
