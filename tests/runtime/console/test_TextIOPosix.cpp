// The console streams on POSIX's real handles: what only POSIX has here
// (terminals, closed descriptors, signals that interrupt a call), then the
// cases of every platform on pipes and files (HandleStreamTests.h) and the
// run-time error report in death tests (ReportDeathTests.h); the streams'
// shared logic is test_TextIO.cpp's. Every stream here is its own TextRec,
// except where the global Input/Output pair is the point.
#include "ImageTesting.h"
#include "TextTesting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace textio_testing;

// ---------------------------------------------------------------------------
// Handles

struct Pipe {
  int r = -1, w = -1;
  Pipe() {
    int fds[2];
    if (::pipe(fds) == 0) {
      r = fds[0];
      w = fds[1];
    }
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  void CloseRead() {
    if (r >= 0) ::close(r);
    r = -1;
  }
  void CloseWrite() {
    if (w >= 0) ::close(w);
    w = -1;
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
};

struct OwnedFd {
  int fd = -1;
  explicit OwnedFd(int f) : fd(f) {}
  ~OwnedFd() {
    if (fd >= 0) ::close(fd);
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
};

// An unlinked temporary file, open for reading and writing.
int TempFd() {
  char name[] = "/tmp/kelvara_textio_XXXXXX";
  int fd = ::mkstemp(name);
  if (fd >= 0) ::unlink(name);
  return fd;
}

// A handle number that is certainly not open.
int ClosedFd() {
  int fd = ::open("/dev/null", O_RDONLY);
  ::close(fd);
  return fd;
}

void WriteAllTo(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t w = ::write(fd, s.data() + done, s.size() - done);
    ASSERT_GT(w, 0) << std::strerror(errno);
    done += static_cast<size_t>(w);
  }
}

// Whatever can be read from fd right now without waiting (fd non-blocking).
std::string Drain(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r <= 0) break;
    out.append(buf, static_cast<size_t>(r));
  }
  return out;
}

std::string ReadFileFrom0(int fd) {
  std::string out;
  char buf[4096];
  off_t at = 0;
  for (;;) {
    ssize_t r = ::pread(fd, buf, sizeof buf, at);
    if (r <= 0) break;
    out.append(buf, static_cast<size_t>(r));
    at += r;
  }
  return out;
}

off_t FileSize(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 ? st.st_size : -1;
}

void SetNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Fills a pipe to its last byte (blocks while they fit, then single bytes);
// its write end is left non-blocking. The count written.
size_t Fill(int w) {
  SetNonBlocking(w);
  size_t filled = 0;
  const std::string block(4096, 'f');
  for (size_t size : {block.size(), size_t{1}})
    for (ssize_t n; (n = ::write(w, block.data(), size)) > 0;) filled += static_cast<size_t>(n);
  EXPECT_EQ(errno, EAGAIN);
  return filled;
}

// n bytes read from fd (blocking), fewer when it ends or fails first.
std::string ReadExactly(int fd, size_t n) {
  std::string buf(n, '\0');
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, buf.data() + got, n - got);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  buf.resize(got);
  return buf;
}

// What the shared cases (HandleStreamTests.h) need, on descriptors.
ConsoleHandle H(int fd) { return fd; }
std::string Drain(Pipe& p) {
  SetNonBlocking(p.r);
  return Drain(p.r);
}
using Native = int;
int TempFileHandle() { return TempFd(); }
bool Usable(int fd) { return fd >= 0; }
void CloseNative(int fd) { ::close(fd); }
void Rewind(int fd) { ::lseek(fd, 0, SEEK_SET); }
std::string FileText(int fd) { return ReadFileFrom0(fd); }
constexpr int kWrongWayError = EBADF;
constexpr int kReaderGoneError = EPIPE;


using TextIOPosix = TextIOReal;

// ---------------------------------------------------------------------------
// Opening

TEST_F(TextIOPosix, InputThatCannotBeOpened) {
  for (int fd : {ClosedFd(), -1, 1 << 20}) {
    SCOPED_TRACE("handle " + std::to_string(fd));
    InOutRes = 0;
    TextRec t = Stream(fd);
    ReadLn(t);
    EXPECT_EQ(InOutRes, 104);
    EXPECT_FALSE(AtEof(t));
  }
}

TEST_F(TextIOPosix, StandardStreamsOpenOnDescriptorsZeroAndOne) {
  EXPECT_EQ(Input.Standard, 0);
  EXPECT_EQ(Output.Standard, 1);
  EXPECT_EQ(StandardHandle(0), 0);
  EXPECT_EQ(StandardHandle(1), 1);
}

// ---------------------------------------------------------------------------
// Real pipes and files

// The line ends inside what one read brought; nothing more may be read (the
// writer is still there, so a second read would block).
TEST_F(TextIOPosix, ReadLnStopsAtTheLineEndOnAnOpenPipe) {
  Pipe p;
  WriteAllTo(p.w, "first\r\nsec");
  SetNonBlocking(p.r);  // a stray read fails with EAGAIN rather than hanging
  TextRec t = Stream(p.r);
  t.Read = CountedRead;
  ReadLn(t);
  EXPECT_EQ(gReadLog.calls, 1);
  EXPECT_EQ(t.End, 10u);
  EXPECT_EQ(t.Pos, 7u);
  EXPECT_EQ(InOutRes, 0);
}

// ---------------------------------------------------------------------------
// A signal while a read or write waits

// A handler installed without SA_RESTART, as a program's own handler may
// be, lets the waiting call fail with EINTR; the platform part calls it
// again. A helper thread signals this one while it waits, a few times, and
// only then gives the call what it waits for (a byte to read, room to
// write), so the call is interrupted before it can finish.
std::atomic<int> interruptions{0};
void CountInterruption(int) { interruptions.fetch_add(1); }

struct Interrupter {
  struct sigaction saved{};
  std::thread helper;
  template <class Then>
  Interrupter(pthread_t target, Then then) {
    struct sigaction sa{};
    sa.sa_handler = CountInterruption;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART
    ::sigaction(SIGUSR1, &sa, &saved);
    interruptions = 0;
    helper = std::thread([target, then] {
      for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::pthread_kill(target, SIGUSR1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      then();
    });
  }
  ~Interrupter() {
    helper.join();
    ::sigaction(SIGUSR1, &saved, nullptr);
  }
};

TEST_F(TextIOPosix, ReadInterruptedBySignalsIsCalledAgain) {
  Pipe p;
  ConsoleIo r;
  char byte = 0;
  {
    Interrupter signals(::pthread_self(), [&p] { WriteAllTo(p.w, "x"); });
    r = ConsoleRead(p.r, &byte, 1);
  }
  EXPECT_EQ(interruptions.load(), 3);
  EXPECT_EQ(r.Error, 0) << std::strerror(r.Error);
  EXPECT_EQ(r.Bytes, 1u);
  EXPECT_EQ(byte, 'x');
}

TEST_F(TextIOPosix, WriteInterruptedBySignalsIsCalledAgain) {
  Pipe p;
  const size_t filled = Fill(p.w);
  ::fcntl(p.w, F_SETFL, ::fcntl(p.w, F_GETFL) & ~O_NONBLOCK);
  ConsoleIo w;
  {
    // Reading the filling back makes room for the waiting write.
    Interrupter signals(::pthread_self(), [&p, filled] { ReadExactly(p.r, filled); });
    w = ConsoleWrite(p.w, "y", 1);
  }
  SetNonBlocking(p.r);
  EXPECT_EQ(interruptions.load(), 3);
  EXPECT_EQ(w.Error, 0) << std::strerror(w.Error);
  EXPECT_EQ(w.Bytes, 1u);
  EXPECT_EQ(Drain(p.r), "y");
}

// ---------------------------------------------------------------------------
// A non-blocking descriptor

// O_NONBLOCK belongs to the open file, which the parent may share and have
// set: a read or write that can move nothing yet waits until it can, as on a
// blocking descriptor, where it would otherwise fail with EAGAIN. The helper
// brings what the call waits for a while after starting, so that a call that
// does not wait has failed by then.
void Later(std::thread& helper, std::function<void()> then) {
  helper = std::thread([then] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    then();
  });
}

TEST_F(TextIOPosix, ReadOnANonBlockingPipeWaitsForData) {
  Pipe p;
  SetNonBlocking(p.r);
  TextRec t = Stream(p.r);
  t.Read = CountedRead;
  std::thread helper;
  Later(helper, [&p] {
    WriteAllTo(p.w, "ab");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    WriteAllTo(p.w, "c\r\nd\n");
  });
  ReadLn(t);
  ReadLn(t);
  helper.join();
  EXPECT_EQ(InOutRes, 0) << std::strerror(InOutRes);
  EXPECT_EQ(gReadLog.bytes, 7u);
  EXPECT_EQ(t.Pos, t.End);
  EXPECT_FALSE(AtEof(t));
  p.CloseWrite();
  ReadLn(t);
  EXPECT_TRUE(AtEof(t));
}

TEST_F(TextIOPosix, WriteOnAFullNonBlockingPipeWaitsForRoom) {
  Pipe p;
  const size_t filled = Fill(p.w);
  TextRec t = Stream(p.w);
  std::string s = Pattern(0, 3 * 128);
  std::string drained;
  std::thread helper;
  Later(helper, [&p, &drained, filled, &s] { drained = ReadExactly(p.r, filled + s.size()); });
  WriteChars(t, s.data(), s.size());
  p.CloseWrite();  // the reader ends, whatever went in
  helper.join();
  EXPECT_EQ(InOutRes, 0) << std::strerror(InOutRes);
  ASSERT_EQ(drained.size(), filled + s.size());
  EXPECT_EQ(drained.substr(filled), s);
}

// ---------------------------------------------------------------------------
// Output on real handles

TEST_F(TextIOPosix, TerminalGetsEachLineAtItsBreak) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  OwnedFd m(master);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  OwnedFd slave(::open(::ptsname(master), O_RDWR | O_NOCTTY));
  ASSERT_GE(slave.fd, 0);
  struct termios raw;
  ASSERT_EQ(::tcgetattr(slave.fd, &raw), 0);
  ::cfmakeraw(&raw);  // no CR/LF translation on the way to the master
  ASSERT_EQ(::tcsetattr(slave.fd, TCSANOW, &raw), 0);

  ExpectTheLineAtItsBreak(Stream(slave.fd));
  // The bytes come out of the master side as written.
  std::string got;
  while (got.size() < 7) {
    struct pollfd pfd{master, POLLIN, 0};
    ASSERT_EQ(::poll(&pfd, 1, 10000), 1) << "the line never reached the terminal";
    char buf[64];
    ssize_t r = ::read(master, buf, sizeof buf);
    ASSERT_GT(r, 0);
    got.append(buf, static_cast<size_t>(r));
  }
  EXPECT_EQ(Show(got), "hello\\r\\n");
  EXPECT_EQ(InOutRes, 0);
}


TEST_F(TextIOPosix, OutputOnAClosedDescriptorCannotBeOpened) {
  for (int fd : {ClosedFd(), -1}) {
    SCOPED_TRACE("handle " + std::to_string(fd));
    ExpectOutputCannotBeOpened(Stream(fd));
  }
}

// ---------------------------------------------------------------------------
// Reading and writing together

// A prompt written to Output without a line break stays in its buffer while
// Input reads lines, even with Output on a character device.
TEST_F(TextIOPosix, ReadingAPipeDoesNotFlushOutputOnADevice) {
  Pipe in;
  WriteAllTo(in.w, "answer\n");
  in.CloseWrite();
  OwnedFd devnull(::open("/dev/null", O_WRONLY));
  ExpectAPromptStaysPendingWhileReading(Stream(in.r), Stream(devnull.fd));
}
// ---------------------------------------------------------------------------
// The run-time error report and Halt (ReportDeathTests.h): the child's handle
// 1 goes to a temporary file the parent reads afterwards; the "fast" style
// forks, so the child shares the file.

struct Captured {
  int fd = TempFd();
  // In the parent, before the fork: nothing buffered for the child to write again.
  explicit Captured(const std::string&) {
    EXPECT_GE(fd, 0) << "no temporary file for the child's output";
    GTEST_FLAG_SET(death_test_style, "fast");
    std::fflush(nullptr);
  }
  ~Captured() {
    if (fd >= 0) ::close(fd);
  }
  Captured(const Captured&) = delete;
  Captured& operator=(const Captured&) = delete;
  void Redirect() const {
    ::dup2(fd, 1);
    Output = TextRec{.Standard = 1};
  }
  std::string Text() const { return ReadFileFrom0(fd); }
};

}  // namespace

#include "HandleStreamTests.h"
#include "ReportDeathTests.h"
