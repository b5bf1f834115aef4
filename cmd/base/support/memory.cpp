#include "base/support/memory.h"

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <utility>

namespace apiserver::support {

namespace {

// The processor time the process has used so far, user and system.
std::chrono::microseconds usedTime() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto of = [](const timeval& t) { return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec); };
  return of(usage.ru_utime) + of(usage.ru_stime);
}

}  // namespace

void ConfigureMalloc() {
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
}

HeapTrimmer::HeapTrimmer(std::function<void()> beforeTrim)
    : beforeTrim_(std::move(beforeTrim)), thread_([this](const std::stop_token& stop) { run(stop); }) {}

HeapTrimmer::~HeapTrimmer() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

void HeapTrimmer::run(const std::stop_token& stop) {
  // A fiftieth of a core over a period: an idle station's timers and the
  // notifier's polling stay well below it.
  constexpr auto kQuiet = std::chrono::duration_cast<std::chrono::microseconds>(kPeriod) / 50;
  auto before = usedTime();
  // Start-up counts as a busy spell: what it left free (the migrations, the
  // first reads) goes back at the first quiet look.
  bool busy = true;
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, stop, kPeriod, [&stop] { return stop.stop_requested(); })) {
    auto now = usedTime();
    bool quiet = now - before <= kQuiet;
    before = now;
    if (!quiet) {
      busy = true;
      continue;
    }
    if (!busy) continue;
    busy = false;
    if (beforeTrim_) beforeTrim_();
    // Every arena's free pages, not only the top of the main heap: what a
    // load leaves free lies between live blocks in the server threads' arenas.
    malloc_trim(0);
  }
}

}  // namespace apiserver::support
