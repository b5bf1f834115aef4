/*
 * Runs the real station binary in a temporary folder and talks HTTP to it. A Station's constructor
 * lays out the folder, claims a port with FreePort and prepares the config text; Launch writes
 * that text and forks the program, Start launches again on another port when the first turns out
 * to be taken, and Stop kills and reaps the process. Http builds a request, sends it through
 * RawExchange, reads the answer with ParseReply and runs CheckReply on it when the port is in
 * stationPorts. Launch enters the port there and Stop takes it out, both under a mutex.
 */
#include "fixture.h"

#include "openapi.h"

#include <SQLiteCpp/Database.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>

using namespace apiserver;

namespace fixture {

namespace fs = std::filesystem;

namespace {

// The ports of the stations running the real binary: only their replies are
// held to the API description, not those of the servers tests build in-process.
std::mutex stationPortsMu;
// Guarded by stationPortsMu. Launch inserts, while Stop and the change of port in Start erase.
std::set<unsigned short> stationPorts;

bool isStationPort(unsigned short port) {
  std::lock_guard lock(stationPortsMu);
  return stationPorts.contains(port);
}

// A missing file reads as an empty string, so Log, Stdout and Calls can be asked before anything
// has been written.
std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

int Connect(unsigned short port, const char* from) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (from != nullptr) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    // The source port stays 0, so the kernel picks one. An address that does not parse ends like
    // one that cannot be bound: the socket is closed and -1 returned.
    if (::inet_pton(AF_INET, from, &source.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
      ::close(fd);
      return -1;
    }
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The casts matter: tolower is undefined for negative values, which bytes above 127 are where
  // char is signed.
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

InProcessDir::InProcessDir(std::string_view name) {
  // mkdtemp replaces the X's in place, so it needs a writable string; the folder's real name is
  // known only after the call.
  std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  dir_ = tmpl;
  std::filesystem::create_directories(dir_ / "core");
  std::filesystem::create_directories(dir_ / "fake");
  // Static, so PATH is read once: a second object would otherwise put FAKES_DIR in front of a PATH
  // that already starts with it. FAKE_DIR is set anew by each object and so points at the latest
  // one's folder.
  static const std::string path = std::string(FAKES_DIR) + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
  ::setenv("PATH", path.c_str(), 1);
  ::setenv("FAKE_DIR", (dir_ / "fake").c_str(), 1);
}

settings::TomlAppConfig InProcessDir::Config() const {
  settings::TomlAppConfig config;
  auto& files = config.Jsonfiler;
  files.RequestJsonFilePath = (dir_ / "core/request.json").string();
  files.ResponseJsonFilePath = (dir_ / "core/response.json").string();
  files.AutomeasureJsonFilePath = (dir_ / "core/automesure.json").string();
  files.PhotoPath = (dir_ / "core/photo.png").string();
  // Its spool of waiting parcels lies beside it, in the folder too.
  config.Database.DbFile = (dir_ / "station.db").string();
  return config;
}

// The overload with an error code keeps a failed removal from throwing out of the destructor.
InProcessDir::~InProcessDir() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only part of the bytes, so the loop drops what went out and goes on. Without
    // MSG_NOSIGNAL a peer that has closed would end the whole test process with SIGPIPE.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool ClosedWithin(int fd, std::chrono::milliseconds timeout, std::string* got) {
  // The deadline is set once, so a peer that keeps sending small pieces cannot stretch the wait.
  auto end = std::chrono::steady_clock::now() + timeout;
  char buf[16384];
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    // A poll that ran out or was interrupted goes back to the top, where the time left decides.
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return true;  // closed, or reset
    if (got) got->append(buf, static_cast<std::size_t>(n));
  }
}

namespace {

// Whether nothing listens on port of any address now.
bool bindable(unsigned short port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Any address, because a listener on just one of them already makes this bind fail. The socket
  // never listens and is closed at once.
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(port);
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

// A port below the kernel's range for outgoing connections (32768 and up),
// claimed with a lock file this test process holds to its end: tests running
// beside each other never pick the same port, and no connection the kernel
// numbers takes it between the pick and the station's listen.
unsigned short FreePort() {
  static std::mt19937 pick(std::random_device{}());
  for (int tries = 0; tries < 4000; ++tries) {
    // Gives 20000 to 31999, as the remainder runs from 0 to 11999; that stays below 32768.
    auto port = static_cast<unsigned short>(20000 + pick() % 12000);
    std::string lock = "/tmp/apiserver-test-port-" + std::to_string(port);
    int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) continue;
    // flock belongs to the open file, not to the process, so opening the same lock file again here
    // is refused too, and two stations of one test get different ports. LOCK_NB makes a port
    // claimed elsewhere a reason to try the next one, not to wait.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !bindable(port)) {
      ::close(fd);
      continue;
    }
    return port;  // the lock stays held until the process ends
  }
  throw std::runtime_error("no free port to claim");
}

Station::Station() {
  std::string tmpl = (fs::temp_directory_path() / "station-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  for (auto d : {"configs", "www", "public", "photos", "core", "fake", "opt", "etc/network"})
    fs::create_directories(dir_ / d);
  // The program runs from a link in the station, so its own folder is the station too.
  // The benchmarks may run a station built elsewhere, a reference build.
  const char* binary = std::getenv("STATION_BINARY");
  fs::create_symlink(binary != nullptr ? binary : APISERVER_BINARY, dir_ / "apiserver");
  port_ = FreePort();
  // Has to follow FreePort, since the text contains port_.
  appConfig = DefaultAppConfig();
  WriteFile("configs/systemsettings.toml", "[interface]\nethstatic = \"x\"\n");
  WriteFile("etc/network/interfaces", "source /etc/network/interfaces.d/*\nauto lo\niface lo inet loopback\n");
  // NetworkManager reported as running, so the start-up script has nothing to do.
  Fake("systemctl", "status",
       "Loaded: loaded (/lib/systemd/system/NetworkManager.service; enabled)\n  Active: active (running)\n");
}

Station::~Station() {
  // The process goes first, or it could still write into the folder while that is being removed.
  // KEEP_STATION in the environment leaves the folder for inspection.
  Stop();
  std::error_code ec;
  if (std::getenv("KEEP_STATION") == nullptr) fs::remove_all(dir_, ec);
}

// Start finds the line "Port = " with the current number by its exact text when it has to change
// ports, so the two must keep the same spelling. The ERP address points at port 9 of the loopback,
// which the connection test expects to find closed.
std::string Station::DefaultAppConfig() const {
  std::string d = dir_.string();
  std::ostringstream s;
  s << "[App]\nDebug = true\n\n"
    << "[database]\nDbFile = \"" << d << "/station.db\"\nMesurementHistorySize = 100\n\n"
    << "[jsonfiler]\nRequestJsonFilePath = \"" << d << "/core/request.json\"\n"
    << "ResponseJsonFilePath = \"" << d << "/core/response.json\"\n"
    << "AutomesureJsonFilePath = \"" << d << "/core/automesure.json\"\n"
    << "PhotoPath = \"" << d << "/core/photo.png\"\n\n"
    << "[barcodescanner]\nScannerDevice = \"" << d << "/scanner\"\n\n"
    << "[webserver]\nPort = " << port_ << "\nStaticPhotoPath = \"" << d << "/photos\"\n"
    << "TimeFormat = \"2006-01-02 15:04:05\"\n\n"
    << "[onesvestrointegration]\nMeasurementEndpoint1C = \"http://127.0.0.1:9/ws\"\nUser1C = \"user\"\nPass1C = "
       "\"secret\"\n"
    << "DevURL = \"http://example.invalid/ns\"\nReplyTimeout = 5\n\n"
    << "[system]\nInitScriptPath = \"" << d << "/opt/initscript.sh\"\n"
    << "NetworkInterfacesFile = \"" << d << "/etc/network/interfaces\"\n"
    << "NmcliPath = \"" << FAKES_DIR << "/nmcli\"\n"
    << "CsvExportPath = \"" << d << "/mesure.csv\"\n"
    << "UinputPath = \"" << d << "/uinput\"\n"
    << "DefaultWifiPass = \"windcarrieslemonkite\"\n";
  return s.str();
}

void Station::WriteFile(std::string_view rel, std::string_view content) const {
  fs::path p = dir_ / rel;
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string Station::ReadFile(std::string_view rel) const { return readAll(dir_ / rel); }

void Station::Fake(std::string_view tool, std::string_view when, std::string_view output, int status) const {
  // Fake("systemctl", "status", ...) writes fake/systemctl_status.out and
  // fake/systemctl_status.rc; with an empty `when` the names are just systemctl.out and
  // systemctl.rc.
  std::string base = "fake/" + std::string(tool) + (when.empty() ? "" : "_" + std::string(when));
  WriteFile(base + ".out", output);
  WriteFile(base + ".rc", std::to_string(status));
}

std::vector<std::string> Station::Calls() const {
  std::vector<std::string> lines;
  std::istringstream in(readAll(dir_ / "fake/calls.log"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void Station::Launch() {
  WriteFile("configs/appconfig.toml", appConfig);
  // These strings are made before the fork, so the child only has to hand them on.
  std::string out = (dir_ / "stdout.log").string();
  std::string err = (dir_ / "stderr.log").string();
  std::string path = std::string(FAKES_DIR) + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  std::string fakeDir = (dir_ / "fake").string();
  std::string program = (dir_ / "apiserver").string();
  pid_t pid = ::fork();
  // The child leads a process group of its own, so Stop can kill it along with the tools it
  // started and leave the test runner alone.
  if (pid == 0) {
    ::setpgid(0, 0);
    if (::chdir(dir_.c_str()) != 0) _exit(126);
    // Truncated at every launch, so Start's search for "address already in use" sees only the
    // latest attempt. The copies that dup2 puts on 1 and 2 do not inherit O_CLOEXEC and so survive
    // the exec.
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ::dup2(o, 1);
    ::dup2(e, 2);
    int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::dup2(null, 0);
    // Start clean: nothing the test runner holds open reaches the station.
    ::close_range(3, ~0U, 0);
    ::setenv("PATH", path.c_str(), 1);
    ::setenv("FAKE_DIR", fakeDir.c_str(), 1);
    ::setenv("ASAN_OPTIONS", "detect_leaks=0", 0);
    // Empty means no shortened waits at all, so a value inherited from the runner's environment
    // has to go too.
    if (timings.empty())
      ::unsetenv("APISERVER_TEST_TIMINGS");
    else
      ::setenv("APISERVER_TEST_TIMINGS", timings.c_str(), 1);
    // Power-off and clock setting fail with EPERM, as on a station without those rights.
    ::execlp("setpriv", "setpriv", "--inh-caps=-sys_boot,-sys_time", "--bounding-set=-sys_boot,-sys_time", "--",
             program.c_str(), static_cast<char*>(nullptr));
    // Reached only when the exec failed. _exit, not exit, keeps the child from running the test
    // runner's exit handlers and flushing its buffers a second time.
    _exit(127);
  }
  // A failed fork leaves -1 here, which Running takes as not running.
  pid_ = pid;
  std::lock_guard lock(stationPortsMu);
  stationPorts.insert(port_);
}

bool Station::UseNoScanner(std::chrono::milliseconds timeout) {
  return SetScannerInUse(false) && ScannerSettled(timeout);
}

bool Station::ScannerSettled(std::chrono::milliseconds timeout) {
  // The newlines around the text make it match a whole line, so a value such as 10 does not count.
  // While the station gives no answer the body is empty and the polling goes on.
  return Eventually(
      [&] { return Http(port_, "GET", "/metrics").body.find("\nstation_scanner_connected 1\n") != std::string::npos; },
      timeout);
}

bool Station::Start(std::chrono::milliseconds timeout) {
  // Looked up before Launch, because the program makes the file itself. A database the test put
  // there beforehand must survive a change of port.
  const bool freshDatabase = !std::filesystem::exists(dir_ / "station.db");
  Launch();
  auto end = std::chrono::steady_clock::now() + timeout;
  // Allows three launches: each early end counts down, and the third one gives up.
  int tries = 3;
  while (std::chrono::steady_clock::now() < end) {
    // Comes before the connection attempt because it also reaps an ended process, which must
    // happen before the next Launch overwrites pid_.
    if (!Running()) {
      // The free port was chosen before the station bound it, and a test
      // running beside this one may have taken it meanwhile: take another.
      if (--tries == 0 || Log().find("address already in use") == std::string::npos) return false;
      const std::string was = "Port = " + std::to_string(port_) + "\n";
      auto at = appConfig.find(was);
      // A test that wrote its port line differently gets no second attempt, as the new port could
      // not be put in.
      if (at == std::string::npos) return false;
      {
        std::lock_guard lock(stationPortsMu);
        // The old port now belongs to someone else, whose replies must not be held to the API
        // description.
        stationPorts.erase(port_);
      }
      port_ = FreePort();
      appConfig.replace(at, was.size(), "Port = " + std::to_string(port_) + "\n");
      // What the launch that never served ran (its start-up script, say) is
      // no call of this station: a test counts the calls of the one that starts.
      std::error_code ignored;
      std::filesystem::resize_file(dir_ / "fake/calls.log", 0, ignored);
      // Nor are the tables and first-run records it made: a test of a fresh
      // database gets one.
      if (freshDatabase)
        for (const char* name : {"station.db", "station.db-wal", "station.db-shm"})
          std::filesystem::remove(dir_ / name, ignored);
      // Writes the config again with the new port. The deadline is not renewed, so all attempts
      // share one timeout.
      Launch();
      continue;
    }
    int fd = Connect(port_);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    std::this_thread::sleep_for(20ms);
  }
  // Time ran out and the process may still be running; Stop or the destructor ends it.
  return false;
}

bool Station::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  // With WNOHANG, 0 means the child exists and has not ended.
  if (r == 0) return true;
  // A death by signal becomes 128 plus its number, as in a shell: SIGKILL, 9, gives 137.
  exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Once reaped, the number may be given to another process, so it must not be waited for or
  // killed again.
  pid_ = -1;
  return false;
}

std::optional<int> Station::WaitExit(std::chrono::milliseconds timeout) {
  // The status is the one Running stores when it reaps the process. A station never launched
  // returns the initial -1 at once.
  if (!Eventually([&] { return !Running(); }, timeout)) return std::nullopt;
  return exitStatus_;
}

void Station::Stop() {
  {
    std::lock_guard lock(stationPortsMu);
    // Done even when the process ended by itself, since Running leaves the port in the set.
    stationPorts.erase(port_);
  }
  // Both kills below are needed: until the child has called setpgid there is no group of that
  // number, and only the second kill reaches it. A second Stop returns here.
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  // SIGKILL cannot be caught, so this blocking wait is short; it keeps the child from staying a
  // zombie.
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

std::string Station::Log() const { return readAll(dir_ / "stderr.log"); }
std::string Station::Stdout() const { return readAll(dir_ / "stdout.log"); }

bool Station::WaitForLog(std::string_view text, std::chrono::milliseconds timeout) const {
  // Reads the whole log at each poll, so text written before the call counts as well.
  return Eventually([&] { return Log().find(text) != std::string::npos; }, timeout);
}

std::string Reply::Header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return {};
}

// Tells an absent header from one with an empty value; Header returns an empty string for both.
bool Reply::HasHeader(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return true;
  return false;
}

std::optional<Reply> ParseReply(std::string_view raw, bool headOnly) {
  auto end = raw.find("\r\n\r\n");
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view head = raw.substr(0, end);
  Reply r;
  auto lineEnd = head.find("\r\n");
  std::string_view status = head.substr(0, lineEnd);
  // "HTTP/1.1 200" is 12 characters long, with the three digits from position 9; anything shorter
  // has no full status.
  if (status.size() < 12 || !status.starts_with("HTTP/1.")) return std::nullopt;
  r.status = static_cast<unsigned>(std::atoi(std::string(status.substr(9, 3)).c_str()));
  while (lineEnd != std::string_view::npos) {
    head = head.substr(lineEnd + 2);
    // On the last line this becomes npos: substr then takes all that is left, and the loop ends
    // after that header.
    lineEnd = head.find("\r\n");
    std::string_view line = head.substr(0, lineEnd);
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    r.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  std::string_view body = raw.substr(end + 4);
  // A reply to HEAD may state the length of a body that is not sent, so none is looked for.
  if (!headOnly) {
    std::string len = r.Header("Content-Length");
    // Bytes beyond Content-Length are cut off; a body that arrived incomplete is kept as short as
    // it is.
    if (!len.empty()) body = body.substr(0, std::min<std::size_t>(body.size(), std::stoul(len)));
    r.body = std::string(body);
  }
  return r;
}

std::string RawExchange(unsigned short port, std::string_view bytes, std::chrono::milliseconds timeout,
                        const char* from) {
  int fd = Connect(port, from);
  if (fd < 0) return {};
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    // Goes on to the reading: a server may refuse a request before taking all of it, and its
    // answer still counts.
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string got;
  // The timeout starts after the sending. When it runs out, whatever has arrived is returned.
  auto end = std::chrono::steady_clock::now() + timeout;
  char buf[65536];
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return got;
}

Reply Http(unsigned short port, std::string_view method, std::string_view target, std::string_view body,
           const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string req = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  bool hostGiven = false;
  for (const auto& [k, v] : headers) hostGiven = hostGiven || iequals(k, "Host");
  if (!hostGiven) req += "Host: 127.0.0.1\r\n";
  // Makes the server close after its reply, which is what ends RawExchange before its 30 seconds
  // are up.
  req += "Connection: close\r\n";
  for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
  // POST and PUT state a length even for an empty body, so the server need not guess whether one
  // follows.
  if (!body.empty() || method == "POST" || method == "PUT")
    req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n";
  req += body;
  std::string raw = RawExchange(port, req, 30s);
  auto r = ParseReply(raw, method == "HEAD");
  // No readable reply gives status 0, which no expected status equals.
  if (!r) return Reply{};
  // Every reply a test receives keeps the API description honest.
  if (isStationPort(port))
    for (const auto& problem : CheckReply(method, target, *r)) ADD_FAILURE() << problem;
  return *r;
}

bool Station::SetScannerInUse(bool on) const {
  // A station that does not answer gives status 0 and therefore false, as a refusal does.
  std::string body = std::string(R"({"usescanner":)") + (on ? "true" : "false") + "}";
  return Http(port_, "POST", "/api/setscanneractive/", body).status == 200;
}

}  // namespace fixture
