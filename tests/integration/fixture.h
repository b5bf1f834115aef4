#pragma once
// A station in a temp folder for tests against the real binary: configs with
// every system path inside the folder, www/ and public/, the recording fake
// tools first on PATH, the binary started without the rights to power off or set
// the clock, on a free port reached through 127.0.0.1.

#include "base/settings/settings.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace fixture {

using namespace std::chrono_literals;

class Station {
 public:
  Station();
  ~Station();
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path Path(std::string_view rel) const { return dir_ / rel; }
  unsigned short port() const { return port_; }
  int pid() const { return pid_; }  // -1 when not running

  // appconfig.toml as Start writes it; tests change it before starting.
  std::string appConfig;
  // The default appconfig.toml for this station, Debug on.
  std::string DefaultAppConfig() const;
  // The station's waits that Start shortens (APISERVER_TEST_TIMINGS): by
  // default the core's start-up time, which no case looks at but the few that
  // measure the silence from the start; those, and a case that times another
  // wait, clear it or set their own.
  std::string timings = std::string(kQuickTimings);
  static constexpr std::string_view kQuickTimings = "coreStartWait=300";

  void WriteFile(std::string_view rel, std::string_view content) const;
  std::string ReadFile(std::string_view rel) const;

  // Canned output and exit status of a fake tool; `when` is its first argument
  // ("" for any call).
  void Fake(std::string_view tool, std::string_view when, std::string_view output, int status = 0) const;
  // Every fake tool call so far, one line each: name and shell-quoted arguments.
  std::vector<std::string> Calls() const;

  // Switches the barcode scanner on or off the way the settings page does: a
  // running station reads its settings from the database only at start.
  // True when the station took it.
  bool SetScannerInUse(bool on) const;

  // Writes the configs and starts the binary; returns once the port takes
  // connections (true) or the process has ended (false).
  bool Start(std::chrono::milliseconds timeout = 30s);
  // Starts the binary without waiting for the port.
  void Launch();
  // The exit status once the process has ended within timeout.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout = 30s);
  void Stop();
  bool Running();

  // Takes the barcode scanner out of use in the running station's settings and
  // waits for ScannerSettled.
  bool UseNoScanner(std::chrono::milliseconds timeout = 15s);
  // Waits until the station's scanner task counts the scanner as there, or out
  // of use: it looks at the setting only every few seconds, also after a
  // start, and readings before then are told as "no_scanner".
  bool ScannerSettled(std::chrono::milliseconds timeout = 15s);

  std::string Log() const;     // standard error so far
  std::string Stdout() const;  // standard output so far
  bool WaitForLog(std::string_view text, std::chrono::milliseconds timeout = 10s) const;

 private:
  std::filesystem::path dir_;
  unsigned short port_ = 0;
  int pid_ = -1;
  int exitStatus_ = -1;
};

// A temporary folder for the cases that run station code in-process: core/
// holds the exchange files that Config() points at, fake/ records the fake
// tools, which come first on PATH. Removed with the object.
class InProcessDir {
 public:
  explicit InProcessDir(std::string_view name);
  ~InProcessDir();
  InProcessDir(const InProcessDir&) = delete;
  InProcessDir& operator=(const InProcessDir&) = delete;
  const std::filesystem::path& path() const { return dir_; }
  // Settings with the exchange files in core/, the database station.db and the
  // defaults beside them.
  apiserver::settings::TomlAppConfig Config() const;

 private:
  std::filesystem::path dir_;
};

struct Reply {
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The first header of that name, any case; empty when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

// One request on a fresh connection, read to the end of the reply. Host is
// 127.0.0.1 unless headers give one.
Reply Http(unsigned short port, std::string_view method, std::string_view target, std::string_view body = {},
           const std::vector<std::pair<std::string, std::string>>& headers = {});

// Sends raw bytes and returns what came back until the peer closed or timeout.
// from: the loopback address to connect from, as for Connect.
std::string RawExchange(unsigned short port, std::string_view bytes, std::chrono::milliseconds timeout = 2s,
                        const char* from = nullptr);

// Parses one HTTP reply from raw bytes.
std::optional<Reply> ParseReply(std::string_view raw, bool headOnly = false);

// A connected socket to 127.0.0.1:port, or -1. from: the loopback address to
// connect from (such as "127.0.0.3", standing in for another machine).
int Connect(unsigned short port, const char* from = nullptr);

// Writes all of bytes; false when the peer stopped taking them.
bool SendAll(int fd, std::string_view bytes);

// Reads until the peer closes the connection (or resets it) or timeout passes;
// true when it closed. What it sent before is appended to got.
bool ClosedWithin(int fd, std::chrono::milliseconds timeout, std::string* got = nullptr);

// A loopback port that was free a moment ago.
unsigned short FreePort();

// Polls until pred holds or timeout passes.
template <class Pred>
bool Eventually(Pred pred, std::chrono::milliseconds timeout = 10s) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return pred();
}

}  // namespace fixture
