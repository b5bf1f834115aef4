#include "station.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <optional>
#include <thread>
#include <utility>

#include "exchange.h"
#include "files.h"
#include "picture.h"
#include "scanner.h"
#include "scenario.h"

namespace coresim {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Well inside the backend's 2.8 s, yet long enough to look like work.
constexpr milliseconds kMeasureTime{400};
constexpr milliseconds kCalibrateTime{900};
constexpr milliseconds kConfigureTime{100};
constexpr milliseconds kPollPeriod{20};
// The scan comes this long before the parcel's first reading, so the backend
// holds the code by the time it reads the platform.
constexpr milliseconds kScanLead{250};

void log(std::string_view line) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  const auto ms = std::chrono::duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&t, &local);
  std::clog << std::put_time(&local, "%H:%M:%S") << '.' << std::setw(3) << std::setfill('0') << ms << " core-sim "
            << line << std::endl;
}

std::string_view sceneName(Scene scene) {
  switch (scene) {
    case Scene::Empty:
      return "empty platform";
    case Scene::Parcel:
      return "parcel";
    case Scene::Hands:
      return "hands";
    case Scene::NoLidar:
      return "no depth sensor";
    case Scene::NoScales:
      return "no scales";
    case Scene::Silence:
      return "silence";
  }
  return "";
}

milliseconds answerTime(std::string_view request, const Options& options) {
  if (options.answerDelay) return *options.answerDelay;
  auto command = DecodeCommand(request);
  if (command && *command == "CALIBRATE") return kCalibrateTime;
  if (command && *command == "SET_CONFIGURATION") return kConfigureTime;
  return kMeasureTime;
}

void report(const std::expected<void, std::string>& done) {
  if (!done) log(done.error());
}

// Wakes when a file is moved into or written in the request's folder.
class RequestWatch {
 public:
  explicit RequestWatch(const std::filesystem::path& dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0 && inotify_add_watch(fd_, dir.empty() ? "." : dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~RequestWatch() {
    if (fd_ >= 0) close(fd_);
  }
  RequestWatch(const RequestWatch&) = delete;
  RequestWatch& operator=(const RequestWatch&) = delete;

  void Wait(milliseconds timeout) const {
    if (timeout < milliseconds(0)) timeout = milliseconds(0);
    if (fd_ < 0) {
      std::this_thread::sleep_for(timeout);
      return;
    }
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return;
    alignas(inotify_event) char buf[4096];
    while (read(fd_, buf, sizeof buf) > 0) {
    }
  }

 private:
  int fd_;
};

struct Pending {
  std::string request;
  Clock::time_point due;
};

class Station {
 public:
  Station(const Options& options, std::optional<ScannerPort> scanner)
      : options_(options),
        scanner_(std::move(scanner)),
        player_{.scenario = FindScenario(options.scenario), .seed = options.seed, .once = options.once} {}

  int Run(const std::atomic<bool>& stop) {
    RequestWatch watch(options_.request.parent_path());
    upcoming_ = NextBeat(player_);
    upcomingAt_ = Clock::now() + kScanLead;
    // Until its first reading the core answers for what it is about to see,
    // and a silent one is silent from the start.
    current_ = {upcoming_->scene, upcoming_->parcel, std::nullopt};
    while (!stop.load()) {
      const auto now = Clock::now();
      if (current_.scene != Scene::Silence && !pending_) take(now);
      if (pending_ && now >= pending_->due && answer()) return 0;
      if (upcoming_) {
        if (upcoming_->scan && now >= upcomingAt_ - kScanLead) scan(*upcoming_);
        if (now >= upcomingAt_) play(now);
      } else if (now >= endAt_) {
        log("scenario over");
        return 0;
      }
      // A request renamed into place wakes the loop at once; the period bounds
      // the wait for everything else.
      watch.Wait(pending_ ? std::min(kPollPeriod, std::chrono::ceil<milliseconds>(pending_->due - Clock::now()))
                          : kPollPeriod);
    }
    log("stopping");
    return 0;
  }

 private:
  void take(Clock::time_point now) {
    auto taken = TakeFile(options_.request);
    if (!taken) {
      // Said once, not fifty times a second.
      if (taken.error() != lastTakeError_) log(taken.error());
      lastTakeError_ = taken.error();
      return;
    }
    lastTakeError_.clear();
    if (!*taken) return;
    log("request " + **taken);
    const auto due = now + answerTime(**taken, options_);
    pending_ = Pending{std::move(**taken), due};
  }

  // True when the core is to stop.
  bool answer() {
    Pending pending = std::move(*pending_);
    pending_.reset();
    const Answer a = AnswerFor(pending.request, current_.scene, current_.parcel, configuration_);
    log(a.note);
    if (a.stop) return true;
    if (a.photo)
      report(WriteFileAtomically(options_.photo, PlatformPhoto(current_.scene, current_.parcel, configuration_)));
    if (a.response) {
      if (options_.answerForm == "garbage") {
        report(WriteFileAtomically(options_.response, "this is not JSON"));
      } else if (options_.answerForm == "halves") {
        writeInHalves(*a.response);
      } else {
        report(WriteFileAtomically(options_.response, *a.response));
      }
      log("response " + *a.response + " (" + options_.answerForm + ")");
    }
    return false;
  }

  // What a core that writes in place looks like to a reader: half an answer first.
  void writeInHalves(const std::string& response) {
    const std::size_t half = response.size() / 2;
    {
      std::ofstream out(options_.response, std::ios::binary | std::ios::trunc);
      out << response.substr(0, half);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::ofstream out(options_.response, std::ios::binary | std::ios::app);
    out << response.substr(half);
  }

  void scan(Beat& beat) {
    const std::string code = *std::exchange(beat.scan, std::nullopt);
    if (!scanner_) return;
    report(scanner_->Send(code));
    log("scanned " + code);
  }

  void play(Clock::time_point now) {
    current_ = std::move(*upcoming_);
    if (current_.scene != Scene::Silence) {
      const Reading reading = ReadingOf(current_.scene, current_.parcel);
      // The backend copies the photo the moment it reads a measurement.
      if (CarriesMeasurement(reading))
        report(WriteFileAtomically(options_.photo, PlatformPhoto(current_.scene, current_.parcel, configuration_)));
      report(WriteFileAtomically(options_.automeasure, EncodeReading(reading)));
    }
    log(std::string(sceneName(current_.scene)) + (current_.scene == Scene::Parcel || current_.scene == Scene::Hands
                                                      ? " #" + std::to_string(current_.parcel.number)
                                                      : ""));
    upcoming_ = NextBeat(player_);
    // Keep the cadence even when a pass of the loop ran late.
    upcomingAt_ = std::max(upcomingAt_ + options_.interval, now);
    endAt_ = now + options_.interval;
  }

  const Options& options_;
  std::optional<ScannerPort> scanner_;
  Player player_;
  Configuration configuration_;
  Beat current_;
  std::optional<Beat> upcoming_;
  Clock::time_point upcomingAt_;
  Clock::time_point endAt_;
  std::optional<Pending> pending_;
  std::string lastTakeError_;
};

}  // namespace

int Run(const Options& options, const std::atomic<bool>& stop) {
  for (const auto* path : {&options.request, &options.response, &options.automeasure, &options.photo}) {
    std::error_code ec;
    if (path->has_parent_path()) std::filesystem::create_directories(path->parent_path(), ec);
    if (ec) {
      log("cannot create " + path->parent_path().string() + ": " + ec.message());
      return 1;
    }
  }

  std::optional<ScannerPort> scanner;
  if (options.scanner) {
    auto port = ScannerPort::Open(options.scannerLink);
    if (!port) {
      log(port.error());
      return 1;
    }
    // Alone on standard output, so a script can read the device path.
    std::cout << port->Path() << std::endl;
    scanner.emplace(std::move(*port));
  }

  log("scenario " + options.scenario + ", a reading every " + std::to_string(options.interval.count()) + " ms");
  return Station(options, std::move(scanner)).Run(stop);
}

}  // namespace coresim
