// Buffered transfers (TFBUFFER): a buffered handle reads its own writes,
// writes everything out before a length query, a seek to the end, a sync by
// name and its close, and once a write-out failed, every later call and the
// close report it.  The fault seam still counts the calls of the layer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "filelib/core/core.h"
#include "filelib/core/seam.h"
#include "tests/support/memfs.h"
#include "tests/support/scratch.h"

namespace {

using testing_support::MemFs;
using testing_support::ScratchDir;
namespace seam = tf::seam;
using Bytes = std::vector<unsigned char>;

// Real writes reaching the system, counted behind the seam.
unsigned long systemWrites = 0;
ssize_t countingPwrite(int fd, const void *buf, size_t n, off_t at) {
  ++systemWrites;
  return seam::kRealSys.pwrite(fd, buf, n, at);
}
unsigned long systemReads = 0;
std::size_t bytesAsked = 0;
ssize_t countingPread(int fd, void *buf, size_t n, off_t at) {
  ++systemReads;
  bytesAsked += n;
  return seam::kRealSys.pread(fd, buf, n, at);
}

// A file of a slot, as an open table or index holds it.
struct SlotFile {
  HdlT slot = -1;
  HdlT fh = -1;
  // A new file, or with `existing` the file as it stands.
  explicit SlotFile(const char *name, bool existing = false, IntT kind = TF_KIND_TABLE) {
    fh = existing ? TFLOPEN(const_cast<StrP>(name)) : TFLCREATE(const_cast<StrP>(name));
    EXPECT_GE(fh, 0);
    slot = static_cast<HdlT>(_TFGETFSTRUCT());
    TfFile[slot].kind = kind;
    TfFile[slot].oshandle = fh;
  }
  ~SlotFile() { _TFPUTFSTRUCT(slot); }
  LngT write(PosT at, const Bytes &b) {
    return TFLWRITE(fh, at, const_cast<unsigned char *>(b.data()), static_cast<LenT>(b.size()));
  }
};

Bytes bytes(std::size_t n, unsigned seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(seed + i * 7);
  return b;
}

// Applies a write to the model of the file.
void put(Bytes &model, std::size_t at, const Bytes &b) {
  if (model.size() < at + b.size()) model.resize(at + b.size());
  std::memcpy(model.data() + at, b.data(), b.size());
}

off_t sizeOnDisk(const char *name) {
  struct stat st;
  return ::stat(name, &st) == 0 ? st.st_size : -1;
}

int noMap(int, std::size_t, const void **) {
  errno = ENODEV;
  return -1;
}

// With `mapless`, no file can be mapped: read-ahead goes by its windows.
struct CountingSys {
  explicit CountingSys(bool mapless = false) {
    systemWrites = systemReads = 0;
    bytesAsked = 0;
    seam::sys.pwrite = countingPwrite;
    seam::sys.pread = countingPread;
    if (mapless) seam::sys.map = noMap;
  }
  ~CountingSys() { seam::sys = seam::kRealSys; }
};

// Appends, rewrites inside what is kept, writes that overlap a kept stretch
// in part, and stretches far apart: the handle reads back exactly what it
// wrote, and the file holds it after the close, from few system calls.
TEST(Buffered, ReadsItsOwnWritesAndWritesFewTimes) {
  ScratchDir dir;
  CountingSys counting;
  SlotFile f("f");
  ASSERT_EQ(TFBUFFER(f.slot, TF_BUFFER_WRITEBACK | TF_BUFFER_READAHEAD), 0);
  seam::reset();
  Bytes model;
  unsigned long logical = 0;
  for (unsigned i = 0; i < 2000; ++i) {  // a stream of records
    Bytes rec = bytes(300, i);
    ASSERT_EQ(f.write(static_cast<PosT>(100 + i * 300), rec), 300);
    put(model, 100 + i * 300, rec);
    ++logical;
  }
  struct {
    std::size_t at, n;
  } scattered[] = {{0, 100},       {5000, 300},    {4990, 40},     {700000, 512},
                   {3000000, 512}, {3000512, 512}, {2999990, 100}, {50, 200}};
  for (const auto &w : scattered) {
    Bytes b = bytes(w.n, static_cast<unsigned>(w.at));
    ASSERT_EQ(f.write(static_cast<PosT>(w.at), b), static_cast<LngT>(w.n));
    put(model, w.at, b);
    ++logical;
  }
  EXPECT_LT(systemWrites, 10u);
  EXPECT_EQ(seam::calls(seam::kWrite), logical);

  Bytes back(512);
  for (std::size_t at :
       {std::size_t{0}, std::size_t{4990}, std::size_t{599000}, std::size_t{2999990}}) {
    ASSERT_EQ(TFLREAD(f.fh, static_cast<PosT>(at), back.data(), 512), 512);
    EXPECT_EQ(0, std::memcmp(back.data(), model.data() + at, 512)) << at;
  }
  // A write drops the read-ahead window: the next read sees it.
  Bytes fresh = bytes(64, 99);
  ASSERT_EQ(f.write(10, fresh), 64);
  put(model, 10, fresh);
  ASSERT_EQ(TFLREAD(f.fh, 0, back.data(), 512), 512);
  EXPECT_EQ(0, std::memcmp(back.data(), model.data(), 512));

  EXPECT_EQ(TFLCLOSE(f.fh), 0);
  EXPECT_EQ(testing_support::readFile("f"), model);
  EXPECT_EQ(seam::liveBlocks(), 0);
}

// An index file of `pages` pages of 512 bytes, switched to read-ahead.
struct PagedFile {
  static Bytes laidDown(int pages, unsigned seed) {
    Bytes b = bytes(static_cast<std::size_t>(pages) * 512, seed);
    testing_support::writeFile("f", b);
    return b;
  }
  Bytes file;
  SlotFile f;
  Bytes page = Bytes(512);
  PagedFile(int pages, unsigned seed) : file(laidDown(pages, seed)), f("f", true, TF_KIND_NDX) {
    EXPECT_EQ(TFBUFFER(f.slot, TF_BUFFER_READAHEAD), 0);
  }
  // Reads page `p` and checks its bytes.
  void readPage(int p) {
    ASSERT_EQ(TFLREAD(f.fh, p * 512, page.data(), 512), 512);
    EXPECT_EQ(0, std::memcmp(page.data(), file.data() + p * 512, 512)) << p;
  }
};

// Where the file can be mapped, read-ahead reads through the map: no read
// reaches the system wherever the reads land.  A write through the handle
// drops the map (the windows serve from then on); a file cut short under
// the map reads short, as a plain read would, and the process lives on.
TEST(Buffered, ReadAheadReadsThroughAMap) {
  ScratchDir dir;
  PagedFile paged(64, 7);
  {
    CountingSys counting;
    for (int p : {7, 60, 1, 33, 7, 0, 63}) paged.readPage(p);
    EXPECT_EQ(systemReads, 0u);
    EXPECT_EQ(seam::calls(seam::kMap), 1u);
    Bytes changed = bytes(512, 42);
    ASSERT_EQ(TFLWRITE(paged.f.fh, 5 * 512, changed.data(), 512), 512);
    std::memcpy(paged.file.data() + 5 * 512, changed.data(), 512);
    paged.readPage(5);
    EXPECT_GT(systemReads, 0u);
  }
  ASSERT_EQ(TFBUFFER(paged.f.slot, TF_BUFFER_READAHEAD), 0);  // mapped anew
  paged.readPage(0);
  ASSERT_EQ(::truncate("f", 10 * 512), 0);
  paged.readPage(9);
  EXPECT_EQ(TFLREAD(paged.f.fh, 40 * 512, paged.page.data(), 512), 0);
  EXPECT_EQ(TFLREAD(paged.f.fh, 20 * 512, paged.page.data(), 512), 0);
  EXPECT_EQ(TFLCLOSE(paged.f.fh), 0);
}

// Pages read one after another come from a window that grows; pages read
// at scattered places are read one by one, no more than asked.
TEST(Buffered, ReadAheadFollowsAPageWalk) {
  ScratchDir dir;
  PagedFile paged(400, 3);
  const HdlT fh = paged.f.fh;
  SlotFile &f = paged.f;
  Bytes &page = paged.page;
  auto readPage = [&](int p) { paged.readPage(p); };
  {
    CountingSys counting(true);
    for (int p = 0; p < 400; ++p) readPage(p);
    EXPECT_LE(systemReads, 8u);
    EXPECT_EQ(TFLREAD(fh, 400 * 512 - 10, page.data(), 512), 10);  // short at the end
  }
  ASSERT_EQ(TFBUFFER(f.slot, TF_BUFFER_READAHEAD), 0);  // fresh windows
  {
    CountingSys counting(true);
    for (int p : {7, 300, 51, 199, 3}) readPage(p);
    EXPECT_EQ(systemReads, 5u);
    EXPECT_EQ(bytesAsked, 5u * 512);
  }
  EXPECT_EQ(TFLCLOSE(fh), 0);
}

// A walk in key order of an index: leaf pages mostly in file order, a
// parent page a little ahead, a step back, and a page of another level far
// away every few leaves.  The run of windows survives the reads elsewhere:
// few reads reach the system.  A write drops every window: the next read
// sees the bytes written.
TEST(Buffered, ReadAheadKeepsItsRunAcrossReadsElsewhere) {
  ScratchDir dir;
  PagedFile paged(1200, 5);
  const HdlT fh = paged.f.fh;
  auto readPage = [&](int p) { paged.readPage(p); };
  {
    CountingSys counting(true);
    for (int p = 0; p < 800; ++p) {
      readPage(p);
      if (p % 5 == 4) {
        readPage(p + 6);          // the next parent, a little ahead
        readPage(p - 3);          // back into the run
        readPage(1199 - p / 40);  // a page of a higher level, far away
      }
    }
    EXPECT_LE(systemReads, 60u);
  }
  Bytes changed = bytes(512, 99);
  ASSERT_EQ(TFLWRITE(fh, 100 * 512, changed.data(), 512), 512);
  std::memcpy(paged.file.data() + 100 * 512, changed.data(), 512);
  readPage(100);
  readPage(101);
  EXPECT_EQ(TFLCLOSE(fh), 0);
}

// Whatever the mix of read sizes and places, a read-ahead handle returns
// exactly what a plain read of the same file returns: every byte asked for
// that the file holds.  A table of mixes that once cut reads short (a small
// read followed by a larger one at the window's end, the largest transfer), then a seeded random walk of sizes from 1 byte to the largest
// transfer, mostly onward, sometimes elsewhere or across the end of the file.
TEST(Buffered, ReadAheadReturnsWhatAPlainReadReturns) {
  ScratchDir dir;
  const std::size_t fileSize = 300 * 1024 + 17;
  const unsigned seed = 20270103;
  std::mt19937 rng(seed);
  Bytes file(fileSize);  // no period, so a misplaced byte shows
  for (auto &c : file) c = static_cast<unsigned char>(rng());
  testing_support::writeFile("f", file);
  SlotFile f("f", true);
  const HdlT fh = f.fh, slot = f.slot;
  ASSERT_EQ(TFBUFFER(slot, TF_BUFFER_READAHEAD), 0);

  // By the windows alone, then through the map where the reads lie in it.
  for (bool mapless : {true, false}) {
    SCOPED_TRACE(mapless ? "windows" : "map");
    seam::sys.map = mapless ? noMap : seam::kRealSys.map;
    ASSERT_EQ(TFBUFFER(slot, TF_BUFFER_READAHEAD), 0);
    struct Read {
      std::size_t at, n;
    };
    auto check = [&](const Read &r, const std::string &where) {
      Bytes got(r.n, 0xEE);
      std::size_t holds = r.at >= fileSize ? 0 : std::min(r.n, fileSize - r.at);
      ASSERT_EQ(TFLREAD(fh, static_cast<PosT>(r.at), got.data(), static_cast<LenT>(r.n)),
                static_cast<LngT>(holds))
          << where << " at " << r.at << " n " << r.n;
      ASSERT_EQ(0, std::memcmp(got.data(), file.data() + r.at, holds))
          << where << " at " << r.at << " n " << r.n;
    };
    const std::vector<std::vector<Read>> mixes = {
        {{34, 5}, {39, 36}, {75, 36}},  // a chain link, then whole records
        {{0, 1}, {1, 1}, {2, 4}, {6, 16}, {22, 64}, {86, 256}, {342, 1024}},
        {{0, 8}, {8, 32}, {40, 60000}},                            // onward, then near the cap
        {{0, 100}, {100, 65535}, {65635, 65535}},                  // the largest transfer
        {{0, 10}, {10, 65535}, {65545, 5}},                        // then a small one
        {{fileSize - 40, 5}, {fileSize - 35, 100}},                // across the end
        {{fileSize - 5, 5}, {fileSize, 10}, {fileSize + 100, 3}},  // at and past it
        {{500, 20}, {400, 200}, {450, 4000}},                      // back into and over the window
    };
    for (std::size_t m = 0; m < mixes.size(); ++m) {
      ASSERT_EQ(TFBUFFER(slot, TF_BUFFER_READAHEAD), 0);  // a fresh window
      for (const Read &r : mixes[m]) check(r, "mix " + std::to_string(m));
      if (HasFailure()) break;
    }

    const std::size_t sizes[] = {1, 2, 5, 10, 36, 100, 512, 4096, 30000, 65535};
    std::size_t at = 0;
    for (int i = 0; i < 20000; ++i) {
      std::size_t n = sizes[rng() % std::size(sizes)];
      if (n > 100 && rng() % 2) n = 1 + rng() % n;
      switch (rng() % 8) {
        case 0:
          at = rng() % (fileSize + 50);
          break;  // elsewhere
        case 1:
          at = at >= 7 ? at - rng() % 7 : 0;
          break;  // a little back
        default:
          break;  // onward
      }
      if (at >= fileSize + 50) at = 0;
      check({at, n}, "seed " + std::to_string(seed) + " step " + std::to_string(i));
      if (HasFailure()) break;
      at += n;
    }
  }
  seam::sys = seam::kRealSys;
  EXPECT_EQ(TFLCLOSE(fh), 0);
}

// Another program sees the bytes once the length is asked, the end sought
// or the file synced by name; while TfAutoFlush is on, at once.
TEST(Buffered, WritesOutBeforeLengthSeekToEndAndSync) {
  ScratchDir dir;
  SlotFile f("f");
  ASSERT_EQ(TFBUFFER(f.slot, TF_BUFFER_WRITEBACK), 0);
  ASSERT_EQ(f.write(0, bytes(1000, 1)), 1000);
  EXPECT_EQ(sizeOnDisk("f"), 0);
  EXPECT_EQ(TFLFLEN(f.fh), 1000);
  EXPECT_EQ(sizeOnDisk("f"), 1000);

  ASSERT_EQ(f.write(1000, bytes(500, 2)), 500);
  EXPECT_EQ(sizeOnDisk("f"), 1000);
  EXPECT_EQ(TFLSEEK(f.fh, 0, 2), 1500);
  EXPECT_EQ(sizeOnDisk("f"), 1500);

  ASSERT_EQ(f.write(1500, bytes(500, 3)), 500);
  EXPECT_EQ(TFLSEEK(f.fh, 0, 0), 0);  // a plain seek writes nothing out
  EXPECT_EQ(sizeOnDisk("f"), 1500);
  EXPECT_EQ(TFLSYNCFILE(const_cast<StrP>("f")), 0);
  EXPECT_EQ(sizeOnDisk("f"), 2000);

  const FlgT saved = TfAutoFlush;
  TfAutoFlush = 1;
  ASSERT_EQ(f.write(2000, bytes(10, 4)), 10);
  EXPECT_EQ(sizeOnDisk("f"), 2010);
  TfAutoFlush = saved;
  EXPECT_EQ(TFLCLOSE(f.fh), 0);
}

// A write-out that fails (the file may not grow) is reported by the call
// that made it and, with its own code, by every later call and the close.
TEST(Buffered, FailedWriteOutSticksUntilTheClose) {
  MemFs::install(4096);
  MemFs::clear();
  seam::reset();
  {
    SlotFile f("f");
    ASSERT_EQ(TFBUFFER(f.slot, TF_BUFFER_WRITEBACK), 0);
    ASSERT_EQ(f.write(0, bytes(3000, 1)), 3000);
    ASSERT_EQ(f.write(3000, bytes(3000, 2)), 3000);  // kept: nothing fails yet
    EXPECT_EQ(TFLFLEN(f.fh), -1);
    EXPECT_EQ(TfErr, TFE_LFLUSH);
    Bytes b(10);
    EXPECT_EQ(TFLREAD(f.fh, 0, b.data(), 10), -1);
    EXPECT_EQ(TfErr, TFE_LDEFERRED);
    EXPECT_EQ(f.write(0, b), -1);
    EXPECT_EQ(TfErr, TFE_LDEFERRED);
    EXPECT_EQ(TFLSEEK(f.fh, 0, 0), -1);
    EXPECT_EQ(TfErr, TFE_LDEFERRED);
    EXPECT_EQ(TFBUFFER(f.slot, TF_BUFFER_NONE), -1);
    EXPECT_EQ(TfErr, TFE_LDEFERRED);
    EXPECT_EQ(TFLCLOSE(f.fh), -1);
    EXPECT_EQ(TfErr, TFE_LDEFERRED);
  }
  EXPECT_EQ(MemFs::openCount(), 0);
  EXPECT_EQ(seam::liveBlocks(), 0);
  // Failing at the close itself: the close reports the write-out.
  {
    SlotFile f("g");
    ASSERT_EQ(TFBUFFER(f.slot, TF_BUFFER_WRITEBACK), 0);
    ASSERT_EQ(f.write(4000, bytes(200, 1)), 200);
    EXPECT_EQ(TFLCLOSE(f.fh), -1);
    EXPECT_EQ(TfErr, TFE_LFLUSH);
  }
  EXPECT_EQ(MemFs::openCount(), 0);
  EXPECT_EQ(seam::liveBlocks(), 0);
  MemFs::uninstall();
}

TEST(Buffered, SwitchRefusesWhatItCannotBuffer) {
  ScratchDir dir;
  SlotFile f("f");
  struct {
    HdlT slot;
    IntT mode;
    int code;
  } cases[] = {{0, TF_BUFFER_WRITEBACK, TFE_BUFFER_HANDLE},
               {15, TF_BUFFER_WRITEBACK, TFE_BUFFER_HANDLE},
               {static_cast<HdlT>(f.slot + 1), TF_BUFFER_WRITEBACK, TFE_BUFFER_HANDLE},
               {f.slot, 4, TFE_BUFFER_MODE},
               {f.slot, -1, TFE_BUFFER_MODE}};
  for (const auto &c : cases) {
    EXPECT_EQ(TFBUFFER(c.slot, c.mode), -1);
    EXPECT_EQ(TfErr, c.code);
  }
  seam::reset();
  seam::failAt(seam::kAlloc, 1);
  EXPECT_EQ(TFBUFFER(f.slot, TF_BUFFER_WRITEBACK), -1);
  EXPECT_EQ(TfErr, TFE_BUFFER_MEMORY);
  seam::reset();
  // Switched off again, the handle writes straight through.
  ASSERT_EQ(TFBUFFER(f.slot, TF_BUFFER_WRITEBACK), 0);
  ASSERT_EQ(f.write(0, bytes(100, 1)), 100);
  EXPECT_EQ(TFBUFFER(f.slot, TF_BUFFER_NONE), 0);
  EXPECT_EQ(sizeOnDisk("f"), 100);
  ASSERT_EQ(f.write(100, bytes(100, 1)), 100);
  EXPECT_EQ(sizeOnDisk("f"), 200);
  EXPECT_EQ(seam::liveBlocks(), 0);
  EXPECT_EQ(TFLCLOSE(f.fh), 0);
}

}  // namespace
