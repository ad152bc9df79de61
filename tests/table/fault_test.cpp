// A fault loop over a whole table session: for n = 1, 2, 3, ... the n-th
// call into the system (or allocation) fails, until a run meets no failure.
// Whatever step fails, it reports -1 with a code of its own, and once the
// caller has closed what is open nothing is left: no slot, no block, no
// descriptor.
#include "tests/table/fixture.h"

namespace table_test {
namespace {

class FaultLoop : public TableTest {};

// Creates a memo table, appends and rewrites records, reads them and
// closes.  Returns 0, or -1 at the first failing step.
int session(HdlDbf *h) {
  TvarT fields[] = {{"NAME", 'C', 6, 0}, {"QTY", 'N', 6, 2}, {"NOTES", 'M', 10, 0}};
  if (TFDCREATE(S("loop"), 3, fields) != 0) return -1;
  if ((*h = TFDOPEN(S("loop"))) < 0) return -1;
  char rec[7 + 8 + 4] = "listng";
  for (int i = 0; i < 3; ++i) {
    RNum n = TFDNEWREC(*h);
    if (n < 0 || TFDWRITE(*h, n, rec) != 0) return -1;
  }
  for (RNum n = 1; n <= 3; ++n)
    if (TFDREAD(*h, n, rec) < 0) return -1;
  if (TFDCLOSE(*h) != 0) return -1;
  *h = -1;
  return 0;
}

TEST_F(FaultLoop, EveryFailingCallIsReportedAndCleanedUp) {
  for (FlgT autoFlush : {FlgT{0}, FlgT{1}}) {
    TfAutoFlush = autoFlush;
    bool failed = true;
    for (unsigned long n = 1; failed; ++n) {
      ASSERT_LT(n, 1000u);
      tf::seam::reset();
      tf::seam::failAnyAt(n);
      TfErr = 0;
      HdlDbf h = -1;
      int rc = session(&h);
      failed = tf::seam::fired();
      tf::seam::reset();
      if (rc != 0) {
        EXPECT_NE(TfErr, 0) << "call " << n;
      }
      // The failure is once only: the close that follows works.
      if (h > 0 && TfFile[h].kind == TF_KIND_TABLE) {
        EXPECT_EQ(TFDCLOSE(h), 0) << "call " << n;
      }
      for (int s = 1; s <= TFSLOTCOUNT(); ++s)
        EXPECT_EQ(TfFile[s].kind, TF_KIND_FREE) << "call " << n;
      EXPECT_EQ(tf::seam::liveBlocks(), blocks_) << "call " << n;
      EXPECT_EQ(openFds(), fds_) << "call " << n;
    }
  }
}

}  // namespace
}  // namespace table_test
