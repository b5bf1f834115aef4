/*
 * Moves whole files between disk and memory with plain POSIX calls, repeating a read or write that
 * a signal interrupts. A failed step comes back as text made of the step, the path and the
 * system's reason, with the descriptor already closed.
 */
#include "models/support/file.h"

#include "models/support/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace support {

errorsCheck::Result<std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errorsCheck::Fail("open " + path + ": " + ErrnoText(errno));
  std::string out;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // Zero bytes mean the end of the file, so an empty file gives an empty string.
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // close may change errno, so the read's reason is kept first.
      int err = errno;
      ::close(fd);
      return errorsCheck::Fail("read " + path + ": " + ErrnoText(err));
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

errorsCheck::Status WriteFile(const std::string& path, std::string_view content, mode_t mode, Links links) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
  // Not cut before it is known to be a regular file; a FIFO must not hold
  // the open either (on a regular file the non-blocking flag changes nothing).
  flags |= links == Links::Refuse ? O_NOFOLLOW | O_NONBLOCK : O_TRUNC;
  int fd = ::open(path.c_str(), flags, mode);
  if (fd < 0) return errorsCheck::Fail("open " + path + ": " + ErrnoText(errno));
  if (links == Links::Refuse) {
    struct stat st {};
    // Examines the open descriptor, not the path, so the file checked is the file written.
    int err = ::fstat(fd, &st) != 0 ? errno : !S_ISREG(st.st_mode) ? EINVAL : 0;
    if (err == 0 && ::ftruncate(fd, 0) != 0) err = errno;
    if (err != 0) {
      ::close(fd);
      return errorsCheck::Fail("open " + path + ": " + ErrnoText(err));
    }
  }
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return errorsCheck::Fail("write " + path + ": " + ErrnoText(err));
    }
    // A write may take less than asked: after 4 of 10 bytes the next starts at offset 4.
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return errorsCheck::Fail("close " + path + ": " + ErrnoText(errno));
  return {};
}

}  // namespace support
