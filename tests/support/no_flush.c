// Flushes that return at once, preloaded into every test process (and the
// programs they run) by ctest: tests/CMakeLists.txt.
//
// No test can see whether a flush reached the disk. A crash is a child
// stopped at a step, or a power cut that the journal plays back
// (unix_fs/power_cut.hpp), and the file layer counts, fails, stops and
// records every flush before it makes the system call, so every step, failed
// step and cut is the same with or without the disk. What the real flushes
// cost is the disk's latency: the crash sweeps make tens of thousands of
// them, a few milliseconds each, and spent most of their time waiting there.
//
// A flush still answers what the kernel would for a descriptor it cannot
// flush: EBADF for none, EINVAL for a pipe or a socket.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static int flushable(int fd, int need_file) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    errno = EBADF;
    return -1;
  }
  if (need_file && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
    errno = EINVAL;
    return -1;
  }
  return 0;
}

int fsync(int fd) { return flushable(fd, 1); }

int fdatasync(int fd) { return flushable(fd, 1); }

int syncfs(int fd) { return flushable(fd, 0); }
