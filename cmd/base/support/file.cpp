#include "base/support/file.h"

#include "base/support/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace apiserver::support {

namespace {

// The descriptor of a regular file, or minus the errno. A link at the last
// component is refused, and so is a FIFO or a device, without waiting for a
// peer to open its other end (on a regular file O_NONBLOCK changes nothing).
int openRegular(const std::string& path, int flags, mode_t mode) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, mode);
  if (fd < 0) return -errno;
  struct stat st {};
  int err = ::fstat(fd, &st) != 0 ? errno : !S_ISREG(st.st_mode) ? EINVAL : 0;
  if (err == 0) return fd;
  ::close(fd);
  return -err;
}

}  // namespace

errors::Result<std::string> ReadFile(const std::string& path) {
  int fd = openRegular(path, O_RDONLY, 0);
  if (fd < 0) return errors::Fail("open " + path + ": " + ErrnoText(-fd));
  std::string out;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return errors::Fail("read " + path + ": " + ErrnoText(err));
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

errors::Status WriteFile(const std::string& path, std::string_view content, mode_t mode) {
  // Not cut before it is known to be a regular file.
  int fd = openRegular(path, O_WRONLY | O_CREAT, mode);
  if (fd < 0) return errors::Fail("open " + path + ": " + ErrnoText(-fd));
  if (::ftruncate(fd, 0) != 0) {
    int err = errno;
    ::close(fd);
    return errors::Fail("open " + path + ": " + ErrnoText(err));
  }
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return errors::Fail("write " + path + ": " + ErrnoText(err));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return errors::Fail("close " + path + ": " + ErrnoText(errno));
  return {};
}

}  // namespace apiserver::support
