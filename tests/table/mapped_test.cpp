// Records of a table open for reading only, read through a map of its
// file: the same images and marks as reads give, with no read of their own;
// batches of reads ahead while the pages are not in memory; reads where no
// map can be made or the record lies outside it; and a file cut short under
// the map fails the read of a record gone with 1364, after which the table
// is read by pread.
#include <unistd.h>

#include "tests/table/numbered.h"

namespace table_test {
namespace {

namespace seam = tf::seam;

constexpr RNum kRecords = 3000;  // 15 KB of records: several pages

class Mapped : public NumberedTableTest {
 protected:
  static HdlDbf openReadOnly(bool memory = false, RNum held = kRecords) {
    return openNumbered(held, kRecords, memory);
  }
  static constexpr off_t kCutTo = 65 + 5 * 10;  // ten records left
};

TEST_F(Mapped, RecordsComeFromTheMapWithoutAReadOfTheirOwn) {
  Counted::install();
  HdlDbf h = openReadOnly();
  RNum list[] = {2999, 7, 1500, 1, 7, 0, 3001};
  ASSERT_EQ(TFDREADAHEAD(h, list, 7), 5);
  for (RNum n : {2999, 7, 1500, 1, 7}) expectRecord(h, n);
  for (RNum n : {3000, 2, 2048, 14}) expectRecord(h, n);  // not read ahead
  EXPECT_EQ(TFDREAD(h, kRecords + 1, nullptr), -1);
  EXPECT_EQ(TfErr, TFE_DREAD_RANGE);
  EXPECT_EQ(Counted::batches, 0);
  EXPECT_EQ(Counted::preads, 0);
  EXPECT_EQ(seam::calls(seam::kMap), 1u);
  EXPECT_EQ(Counted::looks, 1);
  EXPECT_EQ(TFDCLOSE(h), 0);
}

// Pages not in memory are read ahead in batches; the page cache is asked
// again after 64 batches and the batches stop once the pages are in.
TEST_F(Mapped, PagesNotInMemoryAreReadAheadInBatches) {
  Counted::install();
  Counted::cold = true;
  HdlDbf h = openReadOnly();
  RNum batch[TF_READAHEAD_MAX];
  int rounds = 0;
  for (; rounds < 200 && Counted::batches == rounds; ++rounds) {
    if (rounds == 1) Counted::cold = false;
    for (IntT i = 0; i < TF_READAHEAD_MAX; ++i) batch[i] = (rounds * 64 + i) % kRecords + 1;
    ASSERT_EQ(TFDREADAHEAD(h, batch, TF_READAHEAD_MAX), TF_READAHEAD_MAX);
    for (RNum n : batch) expectRecord(h, n);
  }
  EXPECT_EQ(Counted::batches, 64);
  EXPECT_EQ(Counted::looks, 2);
  EXPECT_EQ(Counted::preads, 0);
  EXPECT_EQ(TFDCLOSE(h), 0);
}

// Where no map can be made, records are read as before: one pread each,
// a batch for those read ahead.
TEST_F(Mapped, WithoutAMapRecordsAreRead) {
  struct {
    const char *name;
    void (*arrange)();
  } cases[] = {
      {"injected failure", [] { seam::failAt(seam::kMap, 1); }},
      {"no maps on the file system", [] { seam::sys.map = noMap; }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Counted::install();
    c.arrange();
    HdlDbf h = openReadOnly();
    expectRecord(h, 2000);
    EXPECT_EQ(Counted::preads, 1);
    RNum list[] = {3, 2999};
    ASSERT_EQ(TFDREADAHEAD(h, list, 2), 2);
    EXPECT_EQ(Counted::batches, 1);
    for (RNum n : list) expectRecord(h, n);
    EXPECT_EQ(Counted::preads, 1);
    EXPECT_EQ(TFDCLOSE(h), 0);
    seam::reset();
    seam::sys = seam::kRealSys;
  }
}

// A record that the header counts but the file does not hold whole lies
// outside the map: read as before, a blank live record by itself, 1364
// when read ahead.
TEST_F(Mapped, ARecordOutsideTheMapIsReadAsBefore) {
  Counted::install();
  HdlDbf h = openReadOnly(false, kRecords - 10);
  expectRecord(h, 1);
  ASSERT_EQ(TFDREAD(h, kRecords - 5, nullptr), 0);
  EXPECT_EQ(std::string(TfFile[h].recbuf), "     ");
  EXPECT_EQ(Counted::preads, 1);
  RNum list[] = {kRecords - 5, 2};
  ASSERT_EQ(TFDREADAHEAD(h, list, 2), 2);
  EXPECT_EQ(Counted::batches, 1);
  expectCut(h, kRecords - 5);
  expectRecord(h, 2);
  EXPECT_EQ(TFDCLOSE(h), 0);
}

// Another program cuts the file short under the map: the read of a record
// on a page gone fails with 1364 and the process lives on; from then on the
// table is read by pread, as a table without a map.
TEST_F(Mapped, AFileCutUnderTheMapFailsTheReadThenIsRead) {
  for (bool ahead : {false, true}) {
    SCOPED_TRACE(ahead ? "read ahead" : "read one by one");
    Counted::install();
    HdlDbf h = openReadOnly();
    expectRecord(h, 1);
    RNum list[] = {5, 2500, 2600};
    if (ahead) {
      ASSERT_EQ(TFDREADAHEAD(h, list, 3), 3);
    }
    ASSERT_EQ(::truncate("T.DBF", kCutTo), 0);
    expectRecord(h, 5);
    expectCut(h, 2500);
    EXPECT_EQ(Counted::preads, 0);
    if (ahead) {
      expectCut(h, 2600);  // kept, now read: the file no longer holds it
    } else {
      ASSERT_EQ(TFDREAD(h, 2600, nullptr), 0);  // not kept: as without a map
      EXPECT_EQ(std::string(TfFile[h].recbuf), "     ");
    }
    expectRecord(h, 6);
    EXPECT_EQ(Counted::preads, 2);
    EXPECT_EQ(TFDCLOSE(h), 0);
  }
}

// On disk and in memory alike, the map shows what a write through another
// handle put in the file.
TEST_F(Mapped, WritesOfAnotherHandleShowThroughTheMap) {
  for (bool memory : {false, true}) {
    SCOPED_TRACE(memory ? "in memory" : "on disk");
    if (memory) testing_support::MemFs::install();
    HdlDbf h = openReadOnly(memory);
    expectRecord(h, 1000);
    TfFileMode = TF_MODE_BINARY | TF_MODE_RDWR;
    HdlDbf w = TFDOPEN(S("T"));
    ASSERT_GT(w, 0);
    ASSERT_EQ(TFDREAD(w, 1000, nullptr), 0);
    TfFile[w].recbuf[1] = 'Z';
    ASSERT_EQ(TFDWRITE(w, 1000, nullptr), 0);
    ASSERT_EQ(TFDCLOSE(w), 0);
    ASSERT_EQ(TFDREAD(h, 1000, nullptr), 0);
    EXPECT_EQ(std::string(TfFile[h].recbuf), " Z000");
    EXPECT_EQ(seam::calls(seam::kMap), 1u);
    EXPECT_EQ(TFDCLOSE(h), 0);
    seam::reset();
    seam::sys = seam::kRealSys;
    testing_support::MemFs::clear();
  }
}

}  // namespace
}  // namespace table_test
