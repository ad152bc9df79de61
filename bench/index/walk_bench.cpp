// walk_bench.cpp - walking an NDX index in key order, as the converter walks
// the old index, on files built by ascending and by random insertion: the
// reads that reach the system and the wall time of a whole walk, with no
// buffering and with the read-ahead of TFBUFFER.  Each read without
// buffering is told leaf or interior by its page's first child pointer,
// which gives the reads a prefetch of each interior page's children in one
// batch would make: the interior pages, plus one batch after each.
//
//   walk_bench [KEYS] [PASSES]      (defaults 100000 and 5; best pass shown)
#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "filelib/core/seam.h"
#include "filelib/filelib.h"

namespace {

constexpr int kKeyLen = 40;
constexpr long kStride = 7919;  // i * kStride mod n visits every i once

struct Reads {
  static inline long all = 0, leaf = 0, interior = 0;
  static ssize_t pread(int fd, void *buf, size_t count, off_t offset) {
    ssize_t got = tf::seam::kRealSys.pread(fd, buf, count, offset);
    ++all;
    if (count == 512 && got == 512 && offset > 0) {
      const auto *p = static_cast<const unsigned char *>(buf);
      bool hasChild = (p[4] | p[5] | p[6] | p[7]) != 0;
      ++(hasChild ? interior : leaf);
    }
    return got;
  }
};

int noMap(int, std::size_t, const void **) {
  errno = ENODEV;
  return -1;
}

void keyOf(long i, char *key) { std::snprintf(key, kKeyLen + 1, "BOARD %034ld", i); }

bool build(const std::string &name, long keys, bool random) {
  std::filesystem::remove(name + ".NDX");
  if (TFICREATE(const_cast<ChrP>(name.c_str()), kKeyLen, 'C', 0, const_cast<ChrP>("K")) != 0)
    return false;
  HdlNdx h = TFIOPEN(const_cast<ChrP>(name.c_str()));
  if (h <= 0) return false;
  char key[kKeyLen + 1];
  for (long i = 1; i <= keys; ++i) {
    keyOf(random ? i * kStride % keys + 1 : i, key);
    if (TFIPUTKEY(h, key, static_cast<RNum>(i)) != 0) return false;
  }
  return TFICLOSE(h) == 0;
}

// One walk: the seconds it took; the reads counted in Reads.
double walk(const std::string &name, IntT mode, long keys, bool mapless = false) {
  tf::seam::sys.map = mapless ? noMap : tf::seam::kRealSys.map;
  HdlNdx h = TFIOPEN(const_cast<ChrP>(name.c_str()));
  if (h <= 0 || TFBUFFER(h, mode) != 0) std::exit(2);
  Reads::all = Reads::leaf = Reads::interior = 0;
  auto t0 = std::chrono::steady_clock::now();
  char key[kKeyLen + 1];
  long n = 0;
  for (RNum r = TFIGETFST(h, key); r > 0; r = TFIGETNXT(h, key)) ++n;
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  TFICLOSE(h);
  if (n != keys) std::exit(3);
  return s;
}

}  // namespace

int main(int argc, char **argv) {
  long keys = argc > 1 ? std::atol(argv[1]) : 100000;
  int passes = argc > 2 ? std::atoi(argv[2]) : 5;
  char tmpl[] = "/tmp/filelib-walk-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  std::string name = std::string(tmpl) + "/walk";
  tf::seam::sys.pread = Reads::pread;
  std::printf("%-10s %8s %9s %8s %8s %8s %9s %8s %8s %8s %9s\n", "built", "keys", "reads", "leaf",
              "interior", "ms", "win_reads", "win_ms", "map_read", "map_ms", "batched");
  for (bool random : {false, true}) {
    if (!build(name, keys, random)) return 1;
    double plain = 1e9, windows = 1e9, ahead = 1e9;
    long reads = 0, leaf = 0, interior = 0, windowReads = 0, aheadReads = 0;
    for (int p = 0; p < passes; ++p) {
      plain = std::min(plain, walk(name, TF_BUFFER_NONE, keys));
      reads = Reads::all;
      leaf = Reads::leaf;
      interior = Reads::interior;
      windows = std::min(windows, walk(name, TF_BUFFER_READAHEAD, keys, true));
      windowReads = Reads::all;
      ahead = std::min(ahead, walk(name, TF_BUFFER_READAHEAD, keys));
      aheadReads = Reads::all;
    }
    std::printf("%-10s %8ld %9ld %8ld %8ld %8.1f %9ld %8.1f %8ld %8.1f %9ld\n",
                random ? "random" : "ascending", keys, reads, leaf, interior, plain * 1e3,
                windowReads, windows * 1e3, aheadReads, ahead * 1e3, 2 * interior);
  }
  std::filesystem::remove_all(tmpl);
  return 0;
}
