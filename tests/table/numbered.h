// numbered.h - the tables of the read-ahead and map tests: record n holds
// its number as text (every seventh deleted), read under counters of what
// reaches the system.
#ifndef TESTS_TABLE_NUMBERED_H
#define TESTS_TABLE_NUMBERED_H

#include <cstdio>

#include "tests/support/memfs.h"
#include "tests/table/fixture.h"

namespace table_test {

// Counts the batches, the single reads and the looks at the page cache
// that reach the system; with `cold`, no page of a map is in memory.
struct Counted {
  static inline int batches = 0;
  static inline int preads = 0;
  static inline int looks = 0;
  static inline bool cold = false;
  static int queueRead(void *q, tf::seam::BatchRead *reads, unsigned n) {
    ++batches;
    return tf::seam::kRealSys.queueRead(q, reads, n);
  }
  static ssize_t pread(int fd, void *buf, size_t count, off_t offset) {
    ++preads;
    return tf::seam::kRealSys.pread(fd, buf, count, offset);
  }
  static long long resident(const void *addr, std::size_t length) {
    ++looks;
    return cold ? 0 : tf::seam::kRealSys.resident(addr, length);
  }
  static void install() {
    batches = preads = looks = 0;
    cold = false;
    tf::seam::sys.queueRead = queueRead;
    tf::seam::sys.pread = pread;
    tf::seam::sys.resident = resident;
  }
};

// A file system that cannot map files.
inline int noMap(int, std::size_t, const void **) {
  errno = ENODEV;
  return -1;
}

class NumberedTableTest : public C4TableTest {
 protected:
  void TearDown() override {
    tf::seam::sys = tf::seam::kRealSys;
    testing_support::MemFs::clear();
    C4TableTest::TearDown();
  }
  static std::string image(RNum n) {
    char text[12];
    std::snprintf(text, sizeof text, "%4d", static_cast<int>(n));
    std::string r = live(text);
    if (n % 7 == 0) r[0] = '*';
    return r;
  }
  // The table of records 1 to `held`, its header counting `count`, written
  // to T.DBF (in memory with `memory`) and opened read-only.  The reads of
  // the open (which reads record 1) are not counted.
  static HdlDbf openNumbered(RNum held, RNum count, bool memory) {
    std::vector<std::string> records;
    for (RNum n = 1; n <= held; ++n) records.push_back(image(n));
    TableImage t = table(0, records);
    t.nrecs = count;
    if (memory)
      testing_support::MemFs::put("T.DBF", t.bytes());
    else
      t.write("T.DBF");
    TfFileMode = TF_MODE_BINARY | TF_MODE_RDONLY;
    HdlDbf h = TFDOPEN(S("T"));
    EXPECT_GT(h, 0);
    Counted::batches = Counted::preads = 0;
    return h;
  }
  // Reads `n` and checks the image and the mark against the file's.
  static void expectRecord(HdlDbf h, RNum n) {
    SCOPED_TRACE("record " + std::to_string(n));
    ASSERT_EQ(TFDREAD(h, n, nullptr), n % 7 == 0 ? 1 : 0);
    EXPECT_EQ(std::string(TfFile[h].recbuf), image(n));
    EXPECT_EQ(TfFile[h].currec, n);
  }
  static void expectCut(HdlDbf h, RNum n) {
    SCOPED_TRACE("record " + std::to_string(n));
    EXPECT_EQ(TFDREAD(h, n, nullptr), -1);
    EXPECT_EQ(TfErr, TFE_DREAD_CUT);
    EXPECT_EQ(TfFile[h].deleted, 0);
  }
};

}  // namespace table_test

#endif  // TESTS_TABLE_NUMBERED_H
