// read_modes.cpp - the old table's reads in the converter's order, three ways
// side by side: one exact-size pread per record, a read-only mapping of the
// whole table, and batches of reads through io_uring (when liburing is
// there).  The converter reads the records in the order of the old index,
// so at random positions; this measures what each way costs per record.
//
//   read_modes [DIR] [ROUNDS]
//
// DIR holds dialbook.dbf and dialbook.ndx (default "."); the record numbers
// are taken from the index through the library once, then each way reads
// every record ROUNDS times (default 5) and the best round is printed with
// the system calls it made and the bytes it keeps.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifdef HAVE_LIBURING
#include <liburing.h>
#endif

#include "filelib/filelib.h"

namespace {

struct Table {
  int fd = -1;
  std::size_t hdrLen = 0, recLen = 0, size = 0;
  std::vector<std::uint32_t> order;
};

std::uint64_t sum(const unsigned char *p, std::size_t n) {
  std::uint64_t s = 0;
  for (std::size_t i = 0; i < n; i += 16) s += p[i];
  return s;
}

std::size_t offsetOf(const Table &t, std::uint32_t rec) {
  return t.hdrLen + static_cast<std::size_t>(rec - 1) * t.recLen;
}

// One pread of exactly one record each.
std::uint64_t byPread(const Table &t, unsigned long &calls, std::size_t &kept) {
  std::vector<unsigned char> buf(t.recLen);
  std::uint64_t s = 0;
  for (std::uint32_t rec : t.order) {
    if (::pread(t.fd, buf.data(), t.recLen, static_cast<off_t>(offsetOf(t, rec))) !=
        static_cast<ssize_t>(t.recLen))
      return 0;
    s += sum(buf.data(), t.recLen);
  }
  calls = t.order.size();
  kept = t.recLen;
  return s;
}

// The table mapped read only; each record copied out as the library would.
// With `letGo`, the pages touched are let go every `letGo` records, so that
// the process holds at most that many pages of the table at a time (the
// page cache keeps them; touching one again costs a minor fault).
std::uint64_t mapped(const Table &t, std::size_t letGo, unsigned long &calls, std::size_t &kept) {
  void *m = ::mmap(nullptr, t.size, PROT_READ, MAP_SHARED, t.fd, 0);
  if (m == MAP_FAILED) return 0;
  ::madvise(m, t.size, MADV_RANDOM);
  const auto *base = static_cast<const unsigned char *>(m);
  std::vector<unsigned char> buf(t.recLen);
  std::uint64_t s = 0;
  calls = 3;
  for (std::size_t i = 0; i < t.order.size(); ++i) {
    std::memcpy(buf.data(), base + offsetOf(t, t.order[i]), t.recLen);
    s += sum(buf.data(), t.recLen);
    if (letGo != 0 && (i + 1) % letGo == 0) {
      ::madvise(m, t.size, MADV_DONTNEED);
      ++calls;
    }
  }
  ::munmap(m, t.size);
  // Without letting go, every page touched stays mapped until the end; a
  // record may straddle two pages.
  kept = letGo == 0 ? t.size : letGo * 2 * 4096;
  return s;
}

std::uint64_t byMap(const Table &t, unsigned long &calls, std::size_t &kept) {
  return mapped(t, 0, calls, kept);
}
std::uint64_t byBoundedMap(const Table &t, unsigned long &calls, std::size_t &kept) {
  return mapped(t, 1024, calls, kept);
}

#ifdef HAVE_LIBURING
// Reads in batches of kDepth, submitted and waited for with one call each.
std::uint64_t byUring(const Table &t, unsigned long &calls, std::size_t &kept) {
  constexpr unsigned kDepth = 64;
  io_uring ring;
  if (io_uring_queue_init(kDepth, &ring, 0) != 0) return 0;
  std::vector<unsigned char> bufs(kDepth * t.recLen);
  std::uint64_t s = 0;
  calls = 1;
  for (std::size_t at = 0; at < t.order.size(); at += kDepth) {
    unsigned n = static_cast<unsigned>(std::min<std::size_t>(kDepth, t.order.size() - at));
    for (unsigned i = 0; i < n; ++i) {
      io_uring_sqe *sqe = io_uring_get_sqe(&ring);
      io_uring_prep_read(sqe, t.fd, bufs.data() + i * t.recLen, static_cast<unsigned>(t.recLen),
                         offsetOf(t, t.order[at + i]));
      io_uring_sqe_set_data64(sqe, i);
    }
    io_uring_submit_and_wait(&ring, n);
    ++calls;
    unsigned head, seen = 0;
    io_uring_cqe *cqe;
    io_uring_for_each_cqe(&ring, head, cqe) {
      if (cqe->res != static_cast<int>(t.recLen)) {
        io_uring_queue_exit(&ring);
        return 0;
      }
      ++seen;
    }
    io_uring_cq_advance(&ring, seen);
    for (unsigned i = 0; i < n; ++i) s += sum(bufs.data() + i * t.recLen, t.recLen);
  }
  io_uring_queue_exit(&ring);
  kept = bufs.size();
  return s;
}
#endif

}  // namespace

int main(int argc, char **argv) {
  std::string dir = argc > 1 ? argv[1] : ".";
  int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  if (::chdir(dir.c_str()) != 0) return std::perror("read_modes: chdir"), 1;
  Table t;
  HdlNdx ix = TFIOPEN(const_cast<ChrP>("dialbook"));
  if (ix < 0) return std::fprintf(stderr, "read_modes: no dialbook.ndx\n"), 1;
  char key[TF_KEY_MAX + 1];
  for (RNum r = TFIGETFST(ix, key); r > 0; r = TFIGETNXT(ix, key))
    t.order.push_back(static_cast<std::uint32_t>(r));
  TFICLOSE(ix);
  t.fd = ::open("dialbook.dbf", O_RDONLY);
  unsigned char hdr[12];
  struct stat st;
  if (t.fd < 0 || ::pread(t.fd, hdr, sizeof hdr, 0) != 12 || ::fstat(t.fd, &st) != 0)
    return std::fprintf(stderr, "read_modes: no dialbook.dbf\n"), 1;
  t.hdrLen = hdr[8] | hdr[9] << 8;
  t.recLen = hdr[10] | hdr[11] << 8;
  t.size = static_cast<std::size_t>(st.st_size);

  struct Way {
    const char *name;
    std::uint64_t (*read)(const Table &, unsigned long &, std::size_t &);
  } ways[] = {{"pread", byPread},
              {"mmap", byMap},
              {"mmap-1k", byBoundedMap},
#ifdef HAVE_LIBURING
              {"io_uring", byUring}
#endif
  };
  std::printf("%zu records of %zu bytes in index order, best of %d rounds\n", t.order.size(),
              t.recLen, rounds);
  std::printf("%-9s %12s %12s %14s %14s\n", "way", "ns/record", "total_s", "calls/record",
              "kept_bytes");
  std::uint64_t expect = 0;
  for (const Way &w : ways) {
    double best = 1e30;
    unsigned long calls = 0;
    std::size_t kept = 0;
    for (int r = 0; r < rounds; ++r) {
      auto start = std::chrono::steady_clock::now();
      std::uint64_t s = w.read(t, calls, kept);
      double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (s == 0 || (expect != 0 && s != expect))
        return std::fprintf(stderr, "read_modes: %s read wrong bytes\n", w.name), 1;
      expect = s;
      best = std::min(best, secs);
    }
    std::printf("%-9s %12.0f %12.3f %14.3f %14zu\n", w.name, best * 1e9 / t.order.size(), best,
                static_cast<double>(calls) / t.order.size(), kept);
  }
  return 0;
}
