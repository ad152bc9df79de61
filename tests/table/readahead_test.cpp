// Records read ahead in a batch (TFDREADAHEAD) and served by TFDREAD: the
// same images and marks as reading each record from the file, one batch
// for the whole list, the pread fallback where no queue can be set up, a
// file cut short after the open, and the images gone with the close.
#include <unistd.h>

#include "tests/table/numbered.h"

namespace table_test {
namespace {

namespace seam = tf::seam;

constexpr RNum kRecords = 100;

int noQueue(unsigned, void **) {
  errno = ENOSYS;
  return -1;
}
int failingBatch(void *, seam::BatchRead *, unsigned) {
  errno = EIO;
  return -1;
}
class ReadAhead : public NumberedTableTest {
 protected:
  // The table, in memory with `memory`, opened read-only.  The file cannot
  // be mapped: the records go by batches (mapped_test.cpp has the map).
  static HdlDbf openReadOnly(bool memory = false) {
    seam::sys.map = noMap;
    return openNumbered(kRecords, kRecords, memory);
  }
};

TEST_F(ReadAhead, OneBatchServesEveryKeptRecordWithoutAReadOfItsOwn) {
  HdlDbf h = openReadOnly();
  Counted::install();
  // Out of order, repeated, and two numbers outside the table, which are
  // not kept: TFDREAD reports those as it always does.
  RNum list[] = {42, 7, 100, 1, 42, 0, 63, 101, 14};
  ASSERT_EQ(TFDREADAHEAD(h, list, 9), 7);
  EXPECT_EQ(Counted::batches, 1);
  EXPECT_EQ(Counted::preads, 0);
  for (RNum n : list) {
    if (n < 1 || n > kRecords) {
      EXPECT_EQ(TFDREAD(h, n, nullptr), -1);
      EXPECT_EQ(TfErr, TFE_DREAD_RANGE);
      continue;
    }
    expectRecord(h, n);
  }
  expectRecord(h, 42);  // read again, out of turn
  EXPECT_EQ(Counted::preads, 0);
  expectRecord(h, 50);  // not kept: read from the file
  EXPECT_EQ(Counted::preads, 1);

  // A full batch, then an empty one that drops it.
  RNum full[TF_READAHEAD_MAX];
  for (IntT i = 0; i < TF_READAHEAD_MAX; ++i) full[i] = kRecords - i;
  ASSERT_EQ(TFDREADAHEAD(h, full, TF_READAHEAD_MAX), TF_READAHEAD_MAX);
  for (RNum n : full) expectRecord(h, n);
  EXPECT_EQ(Counted::preads, 1);
  ASSERT_EQ(TFDREADAHEAD(h, nullptr, 0), 0);
  expectRecord(h, 100);
  EXPECT_EQ(Counted::preads, 2);
  EXPECT_EQ(TFDCLOSE(h), 0);
}

// Wherever the batch queue is missing or fails, the records are read one
// pread each, with the same results.
TEST_F(ReadAhead, WithoutAQueueEachRecordIsReadByItself) {
  struct {
    const char *name;
    void (*arrange)();
  } cases[] = {
      {"set-up fails", [] { seam::failAt(seam::kOpen, 1); }},
      {"no queue in the kernel", [] { seam::sys.queueOpen = noQueue; }},
      {"the batch fails", [] { seam::sys.queueRead = failingBatch; }},
      {"in-memory files", [] {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    bool memory = std::string(c.name) == "in-memory files";
    if (memory) {
      testing_support::MemFs::clear();
      testing_support::MemFs::install();
    }
    HdlDbf h = openReadOnly(memory);
    ASSERT_GT(h, 0);
    int preadsBefore = 0;
    if (!memory) {
      Counted::install();
      c.arrange();
    }
    RNum list[] = {3, 99, 21, 22, 5};
    ASSERT_EQ(TFDREADAHEAD(h, list, 5), 5);
    if (!memory) {
      EXPECT_EQ(Counted::preads - preadsBefore, 5);
      preadsBefore = Counted::preads;
    }
    for (RNum n : list) expectRecord(h, n);
    if (!memory) {
      EXPECT_EQ(Counted::preads, preadsBefore) << "kept records were read again";
    }
    EXPECT_EQ(TFDCLOSE(h), 0);
    seam::reset();
    seam::sys = seam::kRealSys;
    if (memory) testing_support::MemFs::clear();
  }
}

// A record that the file no longer holds whole fails its read; so does one
// whose read failed.  The others of the batch are served.
TEST_F(ReadAhead, ACutOrFailedRecordIsAnErrorNeverOldBytes) {
  HdlDbf h = openReadOnly();
  RNum first[] = {98, 99, 100};
  ASSERT_EQ(TFDREADAHEAD(h, first, 3), 3);  // the images of a first batch
  // Record 99 keeps 3 of its 5 bytes, record 100 none.
  ASSERT_EQ(::truncate("T.DBF", static_cast<off_t>(65 + 5 * 98 + 3)), 0);
  RNum list[] = {98, 99, 100};
  ASSERT_EQ(TFDREADAHEAD(h, list, 3), 3);
  expectRecord(h, 98);
  for (RNum n : {99, 100}) {
    EXPECT_EQ(TFDREAD(h, n, nullptr), -1) << n;
    EXPECT_EQ(TfErr, TFE_DREAD_CUT);
    EXPECT_EQ(TfFile[h].deleted, 0);
  }

  seam::failAt(seam::kRead, 2);
  RNum again[] = {10, 11, 12};
  ASSERT_EQ(TFDREADAHEAD(h, again, 3), 3);
  EXPECT_TRUE(seam::fired());
  expectRecord(h, 10);
  EXPECT_EQ(TFDREAD(h, 11, nullptr), -1);
  EXPECT_EQ(TfErr, TFE_DREAD_READ);
  expectRecord(h, 12);
  EXPECT_EQ(TFDCLOSE(h), 0);
}

TEST_F(ReadAhead, RefusedCallsKeepNothing) {
  HdlDbf h = openReadOnly();
  RNum list[TF_READAHEAD_MAX + 1] = {1, 2};
  ASSERT_EQ(TFDREADAHEAD(h, list, 2), 2);
  struct {
    const char *name;
    HdlDbf handle;
    const RNum *numbers;
    IntT count;
    int code;
  } cases[] = {
      {"no table", 0, list, 1, TFE_DAHEAD_HANDLE},
      {"negative count", h, list, -1, TFE_DAHEAD_COUNT},
      {"too many", h, list, TF_READAHEAD_MAX + 1, TFE_DAHEAD_COUNT},
      {"no list", h, nullptr, 1, TFE_DAHEAD_COUNT},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TFDREADAHEAD(c.handle, c.numbers, c.count), -1);
    EXPECT_EQ(TfErr, c.code);
  }
  // The records kept before the refusals are gone: 1 is read from the file.
  Counted::install();
  expectRecord(h, 1);
  EXPECT_EQ(Counted::preads, 1);

  // Images larger than the first batch's need memory of their own.
  RNum many[20] = {};
  for (RNum &n : many) n = 1;
  seam::failAt(seam::kAlloc, 1);
  EXPECT_EQ(TFDREADAHEAD(h, many, 20), -1);
  EXPECT_EQ(TfErr, TFE_DAHEAD_MEMORY);
  seam::reset();
  expectRecord(h, 1);
  EXPECT_EQ(Counted::preads, 2);
  EXPECT_EQ(TFDCLOSE(h), 0);

  // A table open for writing could change under the images.
  TfFileMode = TF_MODE_BINARY | TF_MODE_RDWR;
  h = TFDOPEN(S("T"));
  ASSERT_GT(h, 0);
  EXPECT_EQ(TFDREADAHEAD(h, list, 1), -1);
  EXPECT_EQ(TfErr, TFE_DAHEAD_WRITABLE);
  EXPECT_EQ(TFDCLOSE(h), 0);
}

// The close gives the images back: another table opened into the same slot
// reads its own records, not the ones kept for the first.
TEST_F(ReadAhead, TheCloseDropsTheImages) {
  HdlDbf h = openReadOnly();
  RNum list[] = {1, 2, 3};
  ASSERT_EQ(TFDREADAHEAD(h, list, 3), 3);
  ASSERT_EQ(TFDCLOSE(h), 0);
  table(0, {live("ab"), live("cd"), live("ef")}).write("U.DBF");
  HdlDbf u = TFDOPEN(S("U"));
  ASSERT_EQ(u, h);
  for (RNum n : list) {
    ASSERT_EQ(TFDREAD(u, n, nullptr), 0);
    EXPECT_EQ(std::string(TfFile[u].recbuf), live(n == 1 ? "ab" : n == 2 ? "cd" : "ef"));
  }
  EXPECT_EQ(TFDCLOSE(u), 0);
}

}  // namespace
}  // namespace table_test
