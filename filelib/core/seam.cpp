// seam.cpp - the fault injector and the table of real system calls behind
// the access layer and the name resolution (see seam.h).
#include "filelib/core/seam.h"

#include "filelib/core/ring.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>

namespace tf::seam {

namespace {

int realOpen(const char *path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int realStat(const char *path, struct stat *st) { return ::stat(path, st); }
int realLstat(const char *path, struct stat *st) { return ::lstat(path, st); }
int realExchange(const char *a, const char *b) {
  return ::renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE);
}

// The entry name belongs to the directory stream and may be overwritten by the next readdir, so a
// visitor that keeps it must copy it.
int realListdir(const char *dir, ListVisit visit, void *context) {
  DIR *d = ::opendir(dir);
  if (d == nullptr) return -1;
  while (const dirent *e = ::readdir(d)) visit(e->d_name, context);
  ::closedir(d);
  return 0;
}

int realMap(int fd, std::size_t length, const void **addr) {
  void *at = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
  if (at == MAP_FAILED) return -1;
  *addr = at;
  return 0;
}
int realUnmap(const void *addr, std::size_t length) {
  return ::munmap(const_cast<void *>(addr), length);
}

// Asks the kernel page by page, a slice of pages per call.
long long realResident(const void *addr, std::size_t length) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  constexpr std::size_t kSlice = 16384;  // pages per call
  unsigned char in[kSlice];
  long long resident = 0;
  for (std::size_t at = 0; at < length; at += kSlice * page) {
    std::size_t n = std::min(length - at, kSlice * page);
    if (::mincore(const_cast<char *>(static_cast<const char *>(addr)) + at, n, in) != 0) return -1;
    for (std::size_t i = 0; i < (n + page - 1) / page; ++i)
      resident += (in[i] & 1) ? static_cast<long long>(std::min(page, n - i * page)) : 0;
  }
  return resident;
}

struct Injector {
  unsigned long calls[kOpCount] = {};
  unsigned long total = 0;
  bool armed = false;
  bool any = false;  // count over all operations
  Op op = kAlloc;
  unsigned long at = 0;  // fail when the counter reaches this value
  bool persist = false;
  bool fired = false;
};

// Each thread counts its own calls: a test arms the calls of its thread.
thread_local Injector injector;

}  // namespace

const Sys kRealSys = {realOpen,  ::close,     ::pread,      ::pwrite,    ::fstat,     realStat,
                      ::unlink,  ::rename,    ::link,       ::fsync,     realListdir, ::chmod,
                      ::flock,   ring::open,  ring::read,   ring::close, ::fchmod,    ::fchown,
                      realLstat, ::ftruncate, realExchange, realMap,     realUnmap,   realResident};
Sys sys = kRealSys;

std::atomic<long> liveBlockCount{0};

// The target is absolute, because arming leaves the counters running: after 5 reads, failAt(kRead,
// 2) sets `at` to 7, and the second read from now fails. With n = 0 it disarms.
void failAt(Op op, unsigned long n, bool persist) {
  injector.armed = n > 0;
  injector.any = false;
  injector.op = op;
  injector.at = injector.calls[op] + n;
  injector.persist = persist;
  injector.fired = false;
}

// `op` keeps its old value, which shouldFail does not consult while `any` is set.
void failAnyAt(unsigned long n, bool persist) {
  injector.armed = n > 0;
  injector.any = true;
  injector.at = injector.total + n;
  injector.persist = persist;
  injector.fired = false;
}

void reset() { injector = Injector{}; }

unsigned long calls(Op op) { return injector.calls[op]; }
unsigned long totalCalls() { return injector.total; }
bool fired() { return injector.fired; }
long liveBlocks() { return liveBlockCount; }

bool shouldFail(Op op) {
  // Both counters advance before any early return, so calls made while disarmed or of another
  // operation still count.
  unsigned long mine = ++injector.calls[op];
  unsigned long all = ++injector.total;
  if (!injector.armed) return false;
  unsigned long count = mine;
  if (injector.any) {
    count = all;
  } else if (op != injector.op) {
    return false;
  }
  // Without `persist` only equality matches, so the failure comes once although the injector stays
  // armed.
  if (count == injector.at || (injector.persist && count > injector.at)) {
    injector.fired = true;
    errno = op == kWrite ? ENOSPC : op == kAlloc ? ENOMEM : EIO;  // as seam.h says
    return true;
  }
  return false;
}

}  // namespace tf::seam
