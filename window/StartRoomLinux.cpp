// The start-up room on Linux with the GNU C library.
#include "StartRoom.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>

#include <cstddef>

namespace {

// The toolkit's helper threads: on X11 the event reader and the D-Bus
// connection (started at the first show, for the accessibility bridge), on
// Wayland two event readers and the D-Bus connection.
constexpr int kToolkitThreads = 3;

// What the toolkit needs besides: to start (the platform plugin and the
// libraries it loads, fonts, the first window; 2 to 7 MB with Qt 6.8 and
// 6.4 on X11) and to go on (the failure box, the buffers of a window made
// larger, the main stack's growth), with room to spare for other versions
// and settings.
constexpr size_t kRoomToStart = size_t{24} << 20;

void* Idle(void*) { return nullptr; }

}  // namespace

bool MakeRoomToStart() {
  // One heap for every thread. The toolkit's helpers allocate little, and
  // a heap of their own would reserve 64 MB of address space each, or,
  // when that cannot be had, map a page for every allocation.
  mallopt(M_ARENA_MAX, 1);
  // The C library keeps the stacks of threads that have ended and hands
  // them to the next threads started, so the stacks of threads started and
  // ended here are ready for the toolkit's own: those cannot fail to start
  // for want of room any more. (Qt's D-Bus connection, for one, waits for
  // its thread to connect, and waits for ever when the thread never ran.)
  pthread_t threads[kToolkitThreads];
  int started = 0;
  while (started < kToolkitThreads && pthread_create(&threads[started], nullptr, Idle, nullptr) == 0) ++started;
  for (int i = 0; i < started; ++i) pthread_join(threads[i], nullptr);
  if (started < kToolkitThreads) return false;
  // The rest is asked for whole, as address space only, and given back.
  void* room = mmap(nullptr, kRoomToStart, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (room == MAP_FAILED) return false;
  munmap(room, kRoomToStart);
  return true;
}
