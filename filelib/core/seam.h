// seam.h - the fault seam: every operating-system call of the library and
// every allocation goes through here, so that a test can make the n-th call
// fail and watch the layers above take their error paths.
//
// The system calls sit in one table of function pointers (`sys`); a test may
// also swap the table for an in-memory file system.  The injector counts
// calls per operation and in total; when armed, the chosen call returns
// failure (errno EIO, or ENOSPC for writes, ENOMEM for allocation) as if the
// system itself had failed.  Disarmed, the cost is one counter increment and
// one compare per call.
#ifndef FILELIB_CORE_SEAM_H
#define FILELIB_CORE_SEAM_H

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>

namespace tf::seam {

enum Op {
  kAlloc,
  kOpen,
  kCreate,
  kRead,
  kWrite,
  kSeek,
  kClose,
  kDelete,
  kRename,
  kLink,
  kSync,
  kStat,
  kList,
  kChmod,
  kLock,
  kMap,
  kOpCount
};

// One read of a batch: `count` bytes at `offset` of `fd` into `buf`.  The
// batch stores the bytes read (short at the end of the file) or -errno in
// `result`.
struct BatchRead {
  int fd;
  void *buf;
  size_t count;
  off_t offset;
  ssize_t result;
};

// Called with each entry name of a directory being listed.
using ListVisit = void (*)(const char *entry, void *context);

// The operating-system calls used by the access layer.
struct Sys {
  int (*open)(const char *path, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*pread)(int fd, void *buf, size_t count, off_t offset);
  ssize_t (*pwrite)(int fd, const void *buf, size_t count, off_t offset);
  int (*fstat)(int fd, struct stat *st);
  int (*stat)(const char *path, struct stat *st);
  int (*unlink)(const char *path);
  int (*rename)(const char *from, const char *to);
  int (*link)(const char *from, const char *to);
  int (*fsync)(int fd);
  // Calls `visit` with the name of each entry of directory `dir`; 0, or -1
  // with errno set when the directory cannot be read.
  int (*listdir)(const char *dir, ListVisit visit, void *context);
  int (*chmod)(const char *path, mode_t mode);
  // flock(2): an advisory lock on an open descriptor, gone with it.
  int (*flock)(int fd, int operation);
  // A queue that runs batches of reads in one system call (io_uring): 0 and
  // `*queue` set, or -1 with errno where the kernel offers none.
  int (*queueOpen)(unsigned depth, void **queue);
  // Runs `n` reads (at most the queue's depth) and waits for all of them:
  // 0 with every `result` set, or -1 with errno when the batch could not be
  // run (then no read is in flight and the results mean nothing).
  int (*queueRead)(void *queue, BatchRead *reads, unsigned n);
  void (*queueClose)(void *queue);
  // The calls on a descriptor that a file created here is finished with,
  // and the look at a name that never follows a link.
  int (*fchmod)(int fd, mode_t mode);
  int (*fchown)(int fd, uid_t owner, gid_t group);
  int (*lstat)(const char *path, struct stat *st);
  int (*ftruncate)(int fd, off_t length);
  // Swaps the files under two names in one step (renameat2 with
  // RENAME_EXCHANGE): -1 with errno EINVAL where the file system cannot.
  int (*exchange)(const char *a, const char *b);
  // A read-only map of the first `length` bytes of `fd` (shared with the
  // page cache, never written): 0 and `*addr` set, or -1 with errno.  A
  // page of the map that the file no longer holds raises SIGBUS when
  // touched (see guarded_copy.h).
  int (*map)(int fd, std::size_t length, const void **addr);
  int (*unmap)(const void *addr, std::size_t length);
  // Bytes of the map at `addr` (page-aligned) that are in memory now, or -1
  // with errno; reading them costs no wait for the disk.
  long long (*resident)(const void *addr, std::size_t length);
};

// The table in use; the real system calls unless a test replaced them.
extern Sys sys;
// The real system calls, for restoring `sys`.
extern const Sys kRealSys;

// Arms the injector: the n-th call of `op` from now on fails (n = 1 is the
// next call).  With `persist`, that call and every later one of `op` fail.
void failAt(Op op, unsigned long n, bool persist = false);
// The same over the calls of every operation together.
void failAnyAt(unsigned long n, bool persist = false);
// Disarms the injector and zeroes the counters.
void reset();
// Calls of `op` (or of all operations) since the last reset.
unsigned long calls(Op op);
unsigned long totalCalls();
// Whether an armed failure has been delivered since the last reset.
bool fired();
// Blocks obtained from ALLOCN and not yet given to FREEN.
long liveBlocks();

// Kept by ALLOCN and FREEN.
extern std::atomic<long> liveBlockCount;

// Used by the access layer and ALLOCN: counts the call and says whether it
// is to fail.
bool shouldFail(Op op);

}  // namespace tf::seam

#endif  // FILELIB_CORE_SEAM_H
