/*
 * Looks up executables on PATH and runs a child process to its end, collecting its standard output
 * through a pipe. RunProcess prepares the child's descriptors and signals, spawns it, reads the
 * pipe to its end and only then waits for the exit status; waiting first could hang on a child
 * blocked by a full pipe. A failure at any stage goes into the result's error, and output already
 * read stays beside it.
 */
#include "base/support/process.h"

#include "base/support/text.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>

extern char** environ;

namespace apiserver::support {

namespace {

std::string signalName(int sig) {
  switch (sig) {
    case SIGKILL:
      return "killed";
    case SIGTERM:
      return "terminated";
    case SIGINT:
      return "interrupt";
    case SIGSEGV:
      return "segmentation fault";
    case SIGABRT:
      return "aborted";
    case SIGPIPE:
      return "broken pipe";
    case SIGHUP:
      return "hangup";
    default:
      // sigdescr_np, unlike strsignal, keeps no shared buffer and is not translated.
      const char* description = sigdescr_np(sig);
      if (description == nullptr) return "signal " + std::to_string(sig);
      std::string name = description;
      // Lowers the first letter to match the fixed names above. The cast is needed because tolower
      // is undefined for a negative char.
      if (!name.empty()) name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
      return name;
  }
}

std::string startError(const std::string& program, int err) {
  // Only a name without a slash is searched for on PATH, so only then does ENOENT read as a failed
  // search.
  if (err == ENOENT && program.find('/') == std::string::npos)
    return "exec: \"" + program + "\": executable file not found in $PATH";
  return "fork/exec " + program + ": " + ErrnoText(err);
}

// Ties the destroy call to scope, so each return path of RunProcess releases the actions.
struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

}  // namespace

errors::Result<std::string> LookPath(const std::string& name) {
  // The regular-file test matters because X_OK also succeeds on a directory that may be searched.
  auto executable = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
  };
  if (name.find('/') != std::string::npos) {
    if (executable(name)) return name;
    return errors::Fail(startError(name, ENOENT));
  }
  const char* env = std::getenv("PATH");
  std::string_view dirs = env ? env : "";
  std::size_t start = 0;
  // "<=" lets an empty last entry count: for "/bin:" the second round starts at 5, the size, and
  // yields an empty directory, which stands for the current one.
  while (start <= dirs.size()) {
    std::size_t colon = dirs.find(':', start);
    if (colon == std::string_view::npos) colon = dirs.size();
    std::string dir(dirs.substr(start, colon - start));
    start = colon + 1;
    std::string path = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (executable(path)) return path;
  }
  return errors::Fail(startError(name, ENOENT));
}

ProcessResult RunProcess(const std::vector<std::string>& argv) {
  ProcessResult result;
  if (argv.empty() || argv[0].empty()) {
    result.error = errors::Error{"exec: no command"};
    return result;
  }
  int out[2];
  // Close-on-exec keeps both ends out of programs that other threads start meanwhile; a copy of
  // the write end held there would put off the end of file awaited below.
  if (pipe2(out, O_CLOEXEC) != 0) {
    result.error = errors::Error{"pipe: " + ErrnoText(errno)};
    return result;
  }

  FileActions fa;
  posix_spawn_file_actions_addopen(&fa.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Actions run in the order added, so the pipe has to become standard output before the close
  // from 3 upwards takes the original descriptor. The copy made by dup2 does not carry
  // close-on-exec.
  posix_spawn_file_actions_adddup2(&fa.actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&fa.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Whatever the process holds open (listening socket, database, devices) stays
  // with it, even descriptors a library opened without close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&fa.actions, 3);

  // Ignored signals and the blocked mask both survive an exec. SIGPIPE is set back to its default
  // and the mask emptied, so the child does not inherit the calling thread's choices.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0].c_str(), &fa.actions, &attr, args.data(), environ);
  // The parent's own write end must be closed before reading, or the loop below would never see
  // the end of file.
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  // posix_spawnp returns the error number itself, so rc is used here and not errno.
  if (rc != 0) {
    ::close(out[0]);
    result.error = errors::Error{startError(argv[0], rc)};
    return result;
  }

  char buf[8192];
  while (true) {
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n > 0) {
      result.output.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    // A read of 0 comes once every copy of the write end is closed, so a grandchild that keeps
    // standard output open holds this loop too.
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  ::close(out[0]);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      result.error = errors::Error{"wait: " + ErrnoText(errno)};
      return result;
    }
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
    result.error = errors::Error{"exit status " + std::to_string(WEXITSTATUS(status))};
  else if (WIFSIGNALED(status))
    result.error = errors::Error{"signal: " + signalName(WTERMSIG(status))};
  return result;
}

}  // namespace apiserver::support
