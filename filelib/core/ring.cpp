// ring.cpp - positioned reads in batches through io_uring, by its three
// system calls (setup, mmap of the rings, enter) without a helper library,
// so that the library and its users link nothing more.
//
// The process fills one submission entry per read, publishes the new tail,
// and one io_uring_enter submits them all and waits until every completion
// is posted; the completions carry the index of their read.  Nothing is
// left in flight when read() returns: the callers' buffers are theirs
// again.  The queue holds no descriptor of its own beyond the ring's.
#include "filelib/core/ring.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/io_uring.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <new>

namespace tf::seam::ring {

namespace {

struct Ring {
  int fd = -1;
  unsigned entries = 0;
  void *sqMap = MAP_FAILED;
  std::size_t sqMapSize = 0;
  void *cqMap = MAP_FAILED;
  std::size_t cqMapSize = 0;
  io_uring_sqe *sqes = nullptr;
  std::size_t sqesSize = 0;
  unsigned *sqHead = nullptr, *sqTail = nullptr, *sqMask = nullptr, *sqArray = nullptr;
  unsigned *cqHead = nullptr, *cqTail = nullptr, *cqMask = nullptr;
  io_uring_cqe *cqes = nullptr;
  bool broken = false;  // a batch was given up with reads in flight
};

// Calls that fail without ending the wait before a batch is given up.
constexpr unsigned kMaxRetries = 10000;

unsigned *at(void *map, unsigned offset) {
  return reinterpret_cast<unsigned *>(static_cast<char *>(map) + offset);
}

unsigned loadAcquire(const unsigned *p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
void storeRelease(unsigned *p, unsigned v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }

void unmapAll(Ring *r) {
  if (r->sqes != nullptr) ::munmap(r->sqes, r->sqesSize);
  if (r->cqMap != MAP_FAILED && r->cqMap != r->sqMap) ::munmap(r->cqMap, r->cqMapSize);
  if (r->sqMap != MAP_FAILED) ::munmap(r->sqMap, r->sqMapSize);
  if (r->fd >= 0) ::close(r->fd);
}

void *mapRing(int fd, std::size_t size, off_t offset) {
  return ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, offset);
}

int enter(int fd, unsigned submit, unsigned wait) {
  return static_cast<int>(
      ::syscall(__NR_io_uring_enter, fd, submit, wait, IORING_ENTER_GETEVENTS, nullptr, 0));
}

// Takes every posted completion, storing its result in the read it names.
unsigned reap(Ring *r, BatchRead *reads, unsigned n) {
  unsigned head = *r->cqHead, tail = loadAcquire(r->cqTail), seen = 0;
  for (; head != tail; ++head, ++seen) {
    const io_uring_cqe &c = r->cqes[head & *r->cqMask];
    if (c.user_data < n) reads[c.user_data].result = c.res;
  }
  storeRelease(r->cqHead, head);
  return seen;
}

}  // namespace

int open(unsigned depth, void **queue) {
  Ring *r = new (std::nothrow) Ring;
  if (r == nullptr) {
    errno = ENOMEM;
    return -1;
  }
  io_uring_params p;
  std::memset(&p, 0, sizeof p);
  r->fd = static_cast<int>(::syscall(__NR_io_uring_setup, depth, &p));
  if (r->fd < 0) {
    int e = errno;
    delete r;
    errno = e;
    return -1;
  }
  ::fcntl(r->fd, F_SETFD, FD_CLOEXEC);
  r->entries = p.sq_entries;
  r->sqMapSize = p.sq_off.array + p.sq_entries * sizeof(unsigned);
  r->cqMapSize = p.cq_off.cqes + p.cq_entries * sizeof(io_uring_cqe);
  bool single = (p.features & IORING_FEAT_SINGLE_MMAP) != 0;
  if (single && r->cqMapSize > r->sqMapSize) r->sqMapSize = r->cqMapSize;
  r->sqMap = mapRing(r->fd, r->sqMapSize, IORING_OFF_SQ_RING);
  if (r->sqMap != MAP_FAILED)
    r->cqMap = single ? r->sqMap : mapRing(r->fd, r->cqMapSize, IORING_OFF_CQ_RING);
  r->sqesSize = p.sq_entries * sizeof(io_uring_sqe);
  void *sqes = r->cqMap == MAP_FAILED ? MAP_FAILED : mapRing(r->fd, r->sqesSize, IORING_OFF_SQES);
  if (sqes == MAP_FAILED) {
    int e = errno;
    unmapAll(r);
    delete r;
    errno = e;
    return -1;
  }
  r->sqes = static_cast<io_uring_sqe *>(sqes);
  r->sqHead = at(r->sqMap, p.sq_off.head);
  r->sqTail = at(r->sqMap, p.sq_off.tail);
  r->sqMask = at(r->sqMap, p.sq_off.ring_mask);
  r->sqArray = at(r->sqMap, p.sq_off.array);
  r->cqHead = at(r->cqMap, p.cq_off.head);
  r->cqTail = at(r->cqMap, p.cq_off.tail);
  r->cqMask = at(r->cqMap, p.cq_off.ring_mask);
  r->cqes = reinterpret_cast<io_uring_cqe *>(static_cast<char *>(r->cqMap) + p.cq_off.cqes);
  *queue = r;
  return 0;
}

int read(void *queue, BatchRead *reads, unsigned n) {
  Ring *r = static_cast<Ring *>(queue);
  if (r->broken || n > r->entries) {
    errno = EINVAL;
    return -1;
  }
  unsigned tail = *r->sqTail;
  for (unsigned i = 0; i < n; ++i) {
    unsigned slot = (tail + i) & *r->sqMask;
    io_uring_sqe &e = r->sqes[slot];
    std::memset(&e, 0, sizeof e);
    e.opcode = IORING_OP_READ;
    e.fd = reads[i].fd;
    e.addr = reinterpret_cast<__u64>(reads[i].buf);
    e.len = static_cast<__u32>(reads[i].count);
    e.off = static_cast<__u64>(reads[i].offset);
    e.user_data = i;
    r->sqArray[slot] = slot;
    reads[i].result = -EIO;
  }
  storeRelease(r->sqTail, tail + n);

  // The kernel moves the submission head past what it takes; a read taken
  // is in flight until its completion is reaped.  A failure with nothing in
  // flight withdraws the entries and lets the caller read another way.
  unsigned done = 0, retries = 0;
  while (done < n) {
    unsigned unsent = tail + n - loadAcquire(r->sqHead);
    if (enter(r->fd, unsent, n - done) < 0) {
      int e = errno;
      bool passing = e == EINTR || e == EAGAIN || e == EBUSY;
      unsent = tail + n - loadAcquire(r->sqHead);
      done += reap(r, reads, n);
      if (!passing && unsent == n - done) {
        storeRelease(r->sqTail, tail + done);
        errno = e;
        return -1;
      }
      if (++retries > kMaxRetries) {
        // Reads still in flight would post their completions into a later
        // batch: the ring is not used again.
        r->broken = true;
        errno = e;
        return -1;
      }
      continue;
    }
    done += reap(r, reads, n);
  }
  return 0;
}

void close(void *queue) {
  Ring *r = static_cast<Ring *>(queue);
  if (r == nullptr) return;
  unmapAll(r);
  delete r;
}

}  // namespace tf::seam::ring
