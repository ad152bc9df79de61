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

// The same over a Visual FoxPro table: its creation (backlink, null flags,
// .fpt memo file), values of its types by name, a null, memos, appends with
// the autoincrement counter on disk, a delete and a pack.
int visualSession(HdlDbf *h) {
  TvarT fields[] = {
      {"ID", 'I', 4, 0}, {"AT", 'T', 8, 0}, {"NAME", 'C', 6, 0}, {"NOTES", 'M', 4, 0}};
  TfFieldOptT options[4] = {};
  options[0].flags = TF_FIELD_AUTOINC;
  options[0].next = 1;
  options[2].flags = TF_FIELD_NULLABLE;
  if (TFDCREATEVER(S("vloop"), TF_TABLE_VFP, 4, fields, options, 1) != 0) return -1;
  if ((*h = TFDOPEN(S("vloop"))) < 0) return -1;
  for (int i = 0; i < 3; ++i) {
    if (TFDPUTFLD(*h, "AT", "20240229120000.500") != 0) return -1;
    if ((i == 1 ? TFDPUTNULL(*h, "NAME") : TFDPUTFLD(*h, "NAME", "abc")) != 0) return -1;
    if (TFDPUTMEMO(*h, "NOTES", "memo", 4) != 0) return -1;
    RNum n = TFDNEWREC(*h);
    if (n < 0 || TFDWRITE(*h, n, nullptr) != 0) return -1;
  }
  if (TFDDELETE(*h, 2) != 0 || TFDPACK(*h) != 0) return -1;
  for (RNum n = 1; n <= 2; ++n)
    if (TFDREAD(*h, n, nullptr) < 0) return -1;
  if (TFDCLOSE(*h) != 0) return -1;
  *h = -1;
  return 0;
}

TEST_F(FaultLoop, EveryFailingCallIsReportedAndCleanedUp) {
  for (FlgT autoFlush : {FlgT{0}, FlgT{1}})
    for (int (*run)(HdlDbf *) : {session, visualSession}) {
      TfAutoFlush = autoFlush;
      TfAutoFlush = autoFlush;
      bool failed = true;
      for (unsigned long n = 1; failed; ++n) {
        ASSERT_LT(n, 1000u);
        tf::seam::reset();
        tf::seam::failAnyAt(n);
        TfErr = 0;
        HdlDbf h = -1;
        int rc = run(&h);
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
