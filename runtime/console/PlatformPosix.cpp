// The operating system's part of the run-time on POSIX: file descriptors.
#include "Platform.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" char __executable_start;  // the executable's load address (GNU ld)

ConsoleHandle StandardHandle(int which) { return which; }

HandleKind ConsoleKind(ConsoleHandle h) {
  struct stat st;
  if (h < INT_MIN || h > INT_MAX || ::fstat(static_cast<int>(h), &st) != 0) return HandleKind::Unusable;
  return S_ISCHR(st.st_mode) ? HandleKind::CharDevice : HandleKind::Other;
}

namespace {

// Whether a failed read or write (errno) is to be made again: a signal
// interrupted it, or the descriptor is non-blocking (a flag of the open file,
// which the parent may share and have set) and could not move a byte now,
// which poll waits out. False with errno the failure's, or poll's own.
bool Retry(int fd, short events) {
  if (errno == EINTR) return true;
  if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
  struct pollfd p{fd, events, 0};
  while (::poll(&p, 1, -1) < 0) {
    if (errno != EINTR) return false;
  }
  return true;  // ready, or in a state (POLLHUP, POLLERR) that the call itself reports
}

}  // namespace

ConsoleIo ConsoleRead(ConsoleHandle h, void* buffer, size_t n) {
  const int fd = static_cast<int>(h);
  for (;;) {
    ssize_t r = ::read(fd, buffer, n);
    if (r > 0) return {.Bytes = static_cast<size_t>(r)};
    if (r == 0) return {.Ended = true};
    if (!Retry(fd, POLLIN)) return {.Error = errno};
  }
}

ConsoleIo ConsoleWrite(ConsoleHandle h, const void* bytes, size_t n) {
  const int fd = static_cast<int>(h);
  for (;;) {
    ssize_t w = ::write(fd, bytes, n);
    if (w >= 0) return {.Bytes = static_cast<size_t>(w)};
    if (!Retry(fd, POLLOUT)) return {.Error = errno};
  }
}

// A reader that went away, or a file grown to its size limit, must surface
// as a failed write (EPIPE, EFBIG), reported like any other, not as a
// silent death by signal.
void PrepareOutput() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

void OpenClosedStandardHandles() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number, which is fd once the ones below are open.
    const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
}

const void* ImageBase() { return &__executable_start; }
