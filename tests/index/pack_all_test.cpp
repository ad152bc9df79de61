// A pack with its indexes is all or nothing: every system call and
// allocation of TFDPACKALL fails in turn, and each failure before the
// renames leaves the table and both indexes byte for byte as they were and
// no temporary file; a failure once the record of the renames is written
// leaves that record, which TFDPACKFINISH turns into the packed set; the
// pack that gets through leaves the packed table with indexes rebuilt from
// it.
#include <algorithm>
#include <cstring>
#include <set>

#include "tests/index/index_fixture.h"

namespace index_test {
namespace {

using Bytes = std::vector<unsigned char>;
using testing_support::readFile;

StrP S(const char *name) { return const_cast<StrP>(name); }

// "tab" (KEY C 6), 30 records, every third deleted, with tab.NDX and
// tab.NTX on KEY; nothing left open.
void layTable() {
  TvarT fields[] = {{"KEY", 'C', 6, 0}};
  ASSERT_EQ(TFDCREATE(S("tab"), 1, fields), 0);
  HdlDbf t = TFDOPEN(S("tab"));
  ASSERT_GT(t, 0);
  for (int i = 0; i < 30; ++i) {
    RNum r = TFDNEWREC(t);
    std::snprintf(TfFile[t].recbuf + 1, 7, "k%05d", (i * 7) % 30);
    ASSERT_EQ(TFDWRITE(t, r, nullptr), 0);
  }
  for (RNum r = 3; r <= 30; r += 3) ASSERT_EQ(TFDDELETE(t, r), 0);
  ASSERT_EQ(TFIREINDEXAS(S("tab.NDX"), t, 0, 6, 'C', 0, S("KEY")), 0);
  ASSERT_EQ(TFIREINDEXAS(S("tab.NTX"), t, 1, 6, 'C', 0, S("KEY")), 0);
  ASSERT_EQ(TFDCLOSE(t), 0);
}

struct Files {
  Bytes table, ndx, ntx;
  static Files now() { return {readFile("tab.DBF"), readFile("tab.NDX"), readFile("tab.NTX")}; }
  void lay() const {
    testing_support::writeFile("tab.DBF", table);
    testing_support::writeFile("tab.NDX", ndx);
    testing_support::writeFile("tab.NTX", ntx);
  }
  bool operator==(const Files &o) const { return table == o.table && ndx == o.ndx && ntx == o.ntx; }
};

TEST(PackAll, EveryFailureBeforeTheRenamesLeavesTheOldFiles) {
  testing_support::ScratchDir dir;
  TfIndexType = 0;
  layTable();
  const Files old = Files::now();
  const std::set<std::string> names = testing_support::namesHere();
  ChrP indexes[] = {S("tab.NDX"), S("tab.NTX")};

  HdlDbf t = TFDOPEN(S("tab"));
  ASSERT_EQ(TFDPACKALL(t, 2, indexes), 0);
  EXPECT_EQ(TFDSIZE(t), 20);
  ASSERT_EQ(TFDCLOSE(t), 0);
  const Files packed = Files::now();
  ASSERT_EQ(tf::getLE32s(packed.table.data() + 4), 20);
  EXPECT_EQ(testing_support::namesHere(), names);

  bool failed = true;
  for (unsigned long n = 1; failed; ++n) {
    SCOPED_TRACE(n);
    ASSERT_LT(n, 2000u);
    old.lay();
    t = TFDOPEN(S("tab"));
    ASSERT_GT(t, 0);
    tf::seam::reset();
    tf::seam::failAnyAt(n);
    IntT rc = TFDPACKALL(t, 2, indexes);
    failed = tf::seam::fired();
    int code = TfErr;
    tf::seam::reset();
    TFDCLOSE(t);
    // A failure once the record of the renames is on disk leaves it, and
    // finishing it gives the packed set.
    if (rc != 0 && testing_support::namesHere().count("tab.DBF.packing") == 1) {
      EXPECT_TRUE(code == TFE_PACKALL_STOPPED || code == TFE_DPACK_SYNCDIR ||
                  code == TFE_PACKFIN_SYNC)
          << code;
      EXPECT_EQ(TFDPACKFINISH(S("tab"), 1, nullptr), 1) << TfErr;
      EXPECT_TRUE(Files::now() == packed);
    }
    EXPECT_EQ(testing_support::namesHere(), names);
    if (rc == 0 || code == TFE_DPACK_SYNCDIR || code == TFE_PACKALL_STOPPED ||
        code == TFE_PACKFIN_SYNC) {
      EXPECT_TRUE(Files::now() == packed);
    } else {
      EXPECT_TRUE(Files::now() == old) << "code " << code;
    }
  }
}

// A pack keeps each NTX file's arrangement: the classic one and this
// library's own, each rebuilt over the live records in key order.
TEST(PackAll, KeepsEachNtxArrangement) {
  testing_support::ScratchDir dir;
  TvarT fields[] = {{"KEY", 'C', 6, 0}};
  ASSERT_EQ(TFDCREATE(S("big"), 1, fields), 0);
  HdlDbf t = TFDOPEN(S("big"));
  ASSERT_GT(t, 0);
  constexpr int kRecords = 600;
  for (int i = 0; i < kRecords; ++i) {
    RNum r = TFDNEWREC(t);
    std::snprintf(TfFile[t].recbuf + 1, 7, "k%05d", (i * 7) % kRecords);
    ASSERT_EQ(TFDWRITE(t, r, nullptr), 0);
  }
  for (RNum r = 5; r <= kRecords; r += 5) ASSERT_EQ(TFDDELETE(t, r), 0);
  const struct {
    const char *name;
    BytT format;
    bool classic;
  } cases[] = {{"c.NTX", TF_INDEX_NTX, true}, {"o.NTX", TF_INDEX_NTX_OWN, false}};
  for (const auto &c : cases)
    ASSERT_EQ(TFIREINDEXAS(S(c.name), t, c.format, 6, 'C', 0, S("KEY")), 0);
  ChrP indexes[] = {S("c.NTX"), S("o.NTX")};
  ASSERT_EQ(TFDPACKALL(t, 2, indexes), 0);
  ASSERT_EQ(TFDCLOSE(t), 0);
  TfIndexType = TF_INDEX_NTX;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    HdlNdx h = TFIOPEN(S(c.name));
    ASSERT_GT(h, 0);
    EXPECT_EQ((TfFile[h].flags & TF_FLAG_CLASSIC) != 0, c.classic);
    bool ok = false;
    std::vector<Entry> got = traverse(h, 6, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(got.size(), static_cast<std::size_t>(kRecords - kRecords / 5));
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
    EXPECT_EQ(TFICLOSE(h), 0);
  }
  testing_support::initialSettings();
}

}  // namespace
}  // namespace index_test
