// iobuffer.cpp - write-back and read-ahead per handle (iobuffer.h), and the
// public switch TFBUFFER that an owner of a slot uses to turn them on.
//
// The access layer's contract stays one system call per transfer for every
// handle that did not ask for more: other programs may have the same files
// open, and TfAutoFlush callers read a file right after writing it.  A file
// that one program writes alone, front to back (a conversion's new table and
// index), is better served by few large writes; a file read page after page
// (an index walked in key order) by one read of many pages.
//
// Write-back keeps up to kWriteCap bytes of a handle's writes in one arena,
// as extents sorted by file position that never overlap.  A write inside an
// extent changes it in place, one that continues the extent written last
// grows it, and any other one becomes a new extent; a write that overlaps
// an extent only in part writes everything out first.  Writing out goes in
// file order, one system call per stretch of adjacent extents (gathered in a
// staging area when they lie apart in the arena), and then asks the kernel
// to start writing what lies well behind, so that a final sync waits less.
//
// Read-ahead keeps a few windows of the file; any write drops them all.  A
// miss that lands just past the end of a window (within that window's
// length) goes on from it: the window used least recently, another one, is
// refilled from that end, four times as long (up to kAheadCap bytes), so
// the run of windows covers the file without gaps and the one behind stays
// for reads that step back.  Any other miss refills the window used least
// recently with the bytes of the read alone: reading far ahead of reads at
// scattered places would only copy bytes nobody uses.  A walk of an index
// in key order reads its leaf pages mostly in file order, with parent
// pages a little ahead and the other levels far away: with one window,
// every such read elsewhere would shrink it back.
// Before the windows, a read-ahead handle reads through a read-only map of
// its file, made at its first read over the file's length then: no system
// call and no window copy at all, wherever the reads land.  A read past
// that length goes to the windows; so does every read once a write went
// through the handle (the map is dropped with the windows), and once a
// copy from the map found the file cut short under it.
// While TfAutoFlush is on, a
// buffered handle behaves as a plain one.  The fault seam is left to the
// calls of the access layer: the transfers here are the system's own.
#include "filelib/core/iobuffer.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <new>

#include "filelib/core/core.h"
#include "filelib/core/mapping.h"
#include "filelib/core/seam.h"

namespace {

using tf::seam::sys;

constexpr std::size_t kWriteCap = 1u << 20;
constexpr std::size_t kMaxExtents = 512;
constexpr std::size_t kAheadCap = 64u << 10;
constexpr std::size_t kWindows = 4;
// Bytes just behind the furthest write that the write-behind hint leaves
// out, as they may still change.
constexpr std::int64_t kHintLag = 64 * 1024;
constexpr int kMaxFd = std::numeric_limits<IntT>::max();

struct Extent {
  std::int64_t pos;
  std::uint32_t len;
  std::uint32_t off;  // where its bytes start in the arena
  std::int64_t end() const { return pos + len; }
};

struct Window {
  std::int64_t pos = 0;
  std::size_t len = 0;   // bytes held, from pos
  std::size_t want = 0;  // bytes the last refill asked for
  std::uint64_t used = 0;
  unsigned char *bytes = nullptr;
  std::int64_t end() const { return pos + static_cast<std::int64_t>(len); }
  bool holds(std::int64_t at, std::size_t n) const {
    return len > 0 && at >= pos && at + static_cast<std::int64_t>(n) <= end();
  }
  // Whether a read at `at` goes on past the end, within the window's length.
  bool continuedBy(std::int64_t at) const {
    return want != 0 && at >= end() && at <= end() + static_cast<std::int64_t>(want);
  }
};

struct Buffer {
  int mode = 0;
  int failed = 0;  // 0, or the code every later call reports
  bool known = false;
  dev_t dev = 0;
  ino_t ino = 0;
  // Write-back.
  unsigned char *arena = nullptr;
  unsigned char *staging = nullptr;
  Extent *ext = nullptr;
  std::size_t count = 0;
  std::size_t used = 0;
  std::int64_t hinted = 0;
  // Read-ahead.
  Window window[kWindows];
  std::uint64_t clock = 0;  // stamps the windows' use
  bool mapTried = false;
  const unsigned char *map = nullptr;  // the file's first mapLen bytes
  std::int64_t mapLen = 0;
};

void dropMap(Buffer *b) {
  tf::mapping::unmap(b->map, static_cast<std::size_t>(b->mapLen));
  b->map = nullptr;
  b->mapLen = 0;
}

// Maps the file at the first read; false where it has no map (then the
// windows serve it).  The length is the file's at that moment.
bool mapped(Buffer *b, int fd) {
  if (!b->mapTried) {
    b->mapTried = true;
    struct stat st;
    if (tf::mapping::guardReady() && sys.fstat(fd, &st) == 0 && st.st_size > 0 &&
        static_cast<std::uint64_t>(st.st_size) <= std::numeric_limits<std::size_t>::max()) {
      b->map = tf::mapping::map(fd, static_cast<std::size_t>(st.st_size));
      if (b->map != nullptr) b->mapLen = static_cast<std::int64_t>(st.st_size);
    }
  }
  return b->map != nullptr;
}

void dropWindows(Buffer *b) {
  for (Window &w : b->window) w.len = w.want = 0;
}

// The window that serves a read of `n` bytes at `at`: one that holds it, or
// one refilled for it.  Null with `*code` set when the refill failed.
Window *windowFor(Buffer *b, int fd, std::int64_t at, std::size_t n, int *code) {
  Window *run = nullptr;  // the window the read goes on from
  for (Window &w : b->window) {
    if (w.holds(at, n)) {
      w.used = ++b->clock;
      return &w;
    }
    if (run == nullptr && w.continuedBy(at) &&
        at + static_cast<std::int64_t>(n) - w.end() <= static_cast<std::int64_t>(kAheadCap))
      run = &w;
  }
  // The least recently used window other than the run's is refilled: the
  // run's bytes stay for the reads that step back into them.
  Window *refill = nullptr;
  for (Window &w : b->window)
    if (&w != run && (refill == nullptr || w.used < refill->used)) refill = &w;
  std::int64_t from = at;
  std::size_t want = n;
  if (run != nullptr) {
    from = run->end();
    want = std::min(kAheadCap, std::max(run->want * 4, static_cast<std::size_t>(at - from) + n));
  }
  refill->len = 0;
  std::int64_t got = tf::iobuf::readRaw(fd, refill->bytes, want, from);
  if (got < 0) {
    refill->want = 0;
    *code = TFE_LREAD;
    return nullptr;
  }
  refill->pos = from;
  refill->len = static_cast<std::size_t>(got);
  refill->want = want;
  refill->used = ++b->clock;
  return refill;
}

Buffer *state[kMaxFd + 1];
std::atomic<int> bufferedCount{0};

bool writeBack(const Buffer *b) { return (b->mode & TF_BUFFER_WRITEBACK) != 0; }
bool readAhead(const Buffer *b) { return (b->mode & TF_BUFFER_READAHEAD) != 0; }

// Asks the kernel to start writing out, without waiting, what lies between
// the last hint and kHintLag before `end`.  Only on the real file system: a
// replaced one has no kernel pages to write.
void hint(Buffer *b, int fd, std::int64_t end) {
  std::int64_t upTo = end - kHintLag;
  if (upTo <= b->hinted || sys.pwrite != tf::seam::kRealSys.pwrite) return;
#ifdef SYNC_FILE_RANGE_WRITE
  ::sync_file_range(fd, b->hinted, upTo - b->hinted, SYNC_FILE_RANGE_WRITE);
#else
  (void)fd;
#endif
  b->hinted = upTo;
}

// Writes out every extent in file order and empties the arena; 0 or the
// code of the failure, which then sticks to the handle.
int flush(Buffer *b, int fd) {
  std::int64_t furthest = 0;
  std::size_t k = 0;
  while (k < b->count) {
    const Extent &first = b->ext[k];
    std::size_t m = k + 1;
    bool together = true;  // adjacent in the arena too
    std::size_t len = first.len;
    while (m < b->count && b->ext[m].pos == b->ext[m - 1].end()) {
      together = together && b->ext[m].off == b->ext[m - 1].off + b->ext[m - 1].len;
      len += b->ext[m].len;
      ++m;
    }
    const unsigned char *src = b->arena + first.off;
    if (!together) {
      std::size_t at = 0;
      for (std::size_t j = k; j < m; ++j) {
        std::memcpy(b->staging + at, b->arena + b->ext[j].off, b->ext[j].len);
        at += b->ext[j].len;
      }
      src = b->staging;
    }
    if (!tf::iobuf::writeRaw(fd, src, len, first.pos)) {
      b->count = b->used = 0;
      b->failed = TFE_LDEFERRED;
      return TFE_LFLUSH;
    }
    furthest = std::max(furthest, first.pos + static_cast<std::int64_t>(len));
    k = m;
  }
  b->count = b->used = 0;
  if (furthest > 0) hint(b, fd, furthest);
  return 0;
}

// Index of the first extent that ends after `at`.
std::size_t firstEndingAfter(const Buffer *b, std::int64_t at) {
  const Extent *e =
      std::upper_bound(b->ext, b->ext + b->count, at,
                       [](std::int64_t pos, const Extent &x) { return pos < x.end(); });
  return static_cast<std::size_t>(e - b->ext);
}

// Keeps the write in the arena.  The caller made sure it fits the arena.
int keep(Buffer *b, int fd, const void *buf, std::size_t n, std::int64_t at) {
  std::int64_t end = at + static_cast<std::int64_t>(n);
  std::size_t i = firstEndingAfter(b, at);
  if (i < b->count && b->ext[i].pos < end) {
    Extent &e = b->ext[i];
    if (e.pos <= at && end <= e.end()) {
      std::memcpy(b->arena + e.off + (at - e.pos), buf, n);
      return 0;
    }
    if (int code = flush(b, fd)) return code;
    i = 0;
  } else if (i > 0) {
    Extent &e = b->ext[i - 1];
    if (e.end() == at && e.off + e.len == b->used && b->used + n <= kWriteCap) {
      std::memcpy(b->arena + b->used, buf, n);
      e.len += static_cast<std::uint32_t>(n);
      b->used += n;
      return 0;
    }
  }
  if (b->count == kMaxExtents || b->used + n > kWriteCap) {
    if (int code = flush(b, fd)) return code;
    i = 0;
  }
  std::memmove(b->ext + i + 1, b->ext + i, (b->count - i) * sizeof(Extent));
  b->ext[i] = Extent{at, static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(b->used)};
  std::memcpy(b->arena + b->used, buf, n);
  b->used += n;
  ++b->count;
  return 0;
}

void drop(int fd) {
  dropMap(state[fd]);
  FREEN(state[fd]);
  state[fd] = nullptr;
  --bufferedCount;
}

// Room for the state, the arena, the staging area, the extents and the
// window, in one block; each part aligned for what it holds.
constexpr std::size_t roundUp(std::size_t n) {
  return (n + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
         alignof(std::max_align_t);
}

Buffer *make(int mode) {
  std::size_t size = roundUp(sizeof(Buffer));
  std::size_t arenaAt = size, stagingAt = 0, extAt = 0, aheadAt = 0;
  if (mode & TF_BUFFER_WRITEBACK) {
    stagingAt = arenaAt + kWriteCap;
    extAt = stagingAt + kWriteCap;
    size = extAt + roundUp(kMaxExtents * sizeof(Extent));
  }
  if (mode & TF_BUFFER_READAHEAD) {
    aheadAt = size;
    size += kWindows * kAheadCap;
  }
  auto *raw = static_cast<unsigned char *>(ALLOCN(static_cast<DwdT>(size)));
  if (raw == nullptr) return nullptr;
  Buffer *b = new (raw) Buffer;
  b->mode = mode;
  if (mode & TF_BUFFER_WRITEBACK) {
    b->arena = raw + arenaAt;
    b->staging = raw + stagingAt;
    b->ext = reinterpret_cast<Extent *>(raw + extAt);
  }
  if (mode & TF_BUFFER_READAHEAD)
    for (std::size_t i = 0; i < kWindows; ++i) b->window[i].bytes = raw + aheadAt + i * kAheadCap;
  return b;
}

}  // namespace

namespace tf::iobuf {

std::int64_t readRaw(int fd, void *buf, std::size_t n, std::int64_t at) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t got = sys.pread(fd, static_cast<char *>(buf) + done, n - done,
                            static_cast<off_t>(at + static_cast<std::int64_t>(done)));
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;  // end of file
    done += static_cast<std::size_t>(got);
  }
  return static_cast<std::int64_t>(done);
}

bool writeRaw(int fd, const void *buf, std::size_t n, std::int64_t at) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t put = sys.pwrite(fd, static_cast<const char *>(buf) + done, n - done,
                             static_cast<off_t>(at + static_cast<std::int64_t>(done)));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(put);
  }
  return true;
}

bool buffered(int fd) { return fd >= 0 && fd <= kMaxFd && state[fd] != nullptr; }

int failure(int fd) { return buffered(fd) ? state[fd]->failed : 0; }

int settle(int fd) {
  if (!buffered(fd)) return 0;
  Buffer *b = state[fd];
  return b->failed != 0 ? b->failed : flush(b, fd);
}

std::int64_t read(int fd, void *buf, std::size_t n, std::int64_t at, int *code) {
  Buffer *b = state[fd];
  if ((*code = settle(fd)) != 0) return -1;
  if (!readAhead(b) || TfAutoFlush != 0 || n > kAheadCap) {
    std::int64_t got = readRaw(fd, buf, n, at);
    if (got < 0) *code = TFE_LREAD;
    return got;
  }
  if (mapped(b, fd) && at + static_cast<std::int64_t>(n) <= b->mapLen) {
    if (tf::mapping::guardedCopy(buf, b->map + at, n)) return static_cast<std::int64_t>(n);
    dropMap(b);  // cut short under the map: the file says what is left
  }
  // The window always holds the whole read (n is at most kAheadCap) unless
  // the file ends first.
  Window *w = windowFor(b, fd, at, n, code);
  if (w == nullptr) return -1;
  std::size_t from = static_cast<std::size_t>(at - w->pos);
  std::size_t give = std::min(n, w->len - std::min(from, w->len));
  std::memcpy(buf, w->bytes + from, give);
  return static_cast<std::int64_t>(give);
}

int write(int fd, const void *buf, std::size_t n, std::int64_t at) {
  Buffer *b = state[fd];
  if (b->failed != 0) return b->failed;
  dropWindows(b);
  dropMap(b);
  if (!writeBack(b) || TfAutoFlush != 0 || n > kWriteCap / 4) {
    if (int code = settle(fd)) return code;
    return writeRaw(fd, buf, n, at) ? 0 : TFE_LWRITE;
  }
  return keep(b, fd, buf, n, at);
}

int release(int fd) {
  if (!buffered(fd)) return 0;
  int code = settle(fd);
  drop(fd);
  return code;
}

bool settleName(const char *name) {
  if (bufferedCount == 0) return true;
  struct stat st;
  bool known = sys.stat(name, &st) == 0;
  bool ok = true;
  for (int fd = 0; fd <= kMaxFd; ++fd) {
    Buffer *b = state[fd];
    if (b == nullptr) continue;
    // A file whose identity is unknown is written out to be safe.
    if (known && b->known && (b->dev != st.st_dev || b->ino != st.st_ino)) continue;
    if (settle(fd) != 0) {
      errno = EIO;
      ok = false;
    }
  }
  return ok;
}

}  // namespace tf::iobuf

extern "C" IntT TFBUFFER(HdlT handle, IntT mode) {
  if (TFSLOT(handle) == nullptr || TfFile[handle].kind == TF_KIND_FREE)
    return tf::fail(TFE_BUFFER_HANDLE);
  if (mode < 0 || mode > (TF_BUFFER_WRITEBACK | TF_BUFFER_READAHEAD))
    return tf::fail(TFE_BUFFER_MODE);
  int fd = TfFile[handle].oshandle;
  if (fd < 0 || fd > kMaxFd) return tf::fail(TFE_BUFFER_HANDLE);
  if (tf::iobuf::buffered(fd)) {
    // A failed write-out keeps being reported until the file is closed.
    if (int code = tf::iobuf::settle(fd)) return tf::fail(code);
    drop(fd);
  }
  if (mode == TF_BUFFER_NONE) return 0;
  Buffer *b = make(mode);
  if (b == nullptr) return tf::fail(TFE_BUFFER_MEMORY);
  struct stat st;
  if (sys.fstat(fd, &st) == 0) {
    b->known = true;
    b->dev = st.st_dev;
    b->ino = st.st_ino;
  }
  state[fd] = b;
  ++bufferedCount;
  return 0;
}
