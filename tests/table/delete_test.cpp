// Deleting, recalling and releasing records, the blank record buffer, and
// the three mends of the record layer: a fresh buffer holds a blank live
// record, and a read-only table refuses writes before it changes anything
// and still closes.
#include "tests/table/fixture.h"

namespace table_test {
namespace {

class Delete : public C4TableTest {
 protected:
  static std::string record(RNum n) { return C4TableTest::record(readFile("d.DBF"), n); }
};

TEST_F(Delete, DeleteAndRecallKeepTheData) {
  table(0, {" abcd", " efgh", " ijkl"}).write("d.DBF");
  HdlDbf h = TFDOPEN(S("d"));
  ASSERT_GT(h, 0);
  ASSERT_EQ(TFDREAD(h, 2, nullptr), 0);
  ASSERT_EQ(TFDDELETE(h, 2), 0);
  EXPECT_EQ(record(2), "*efgh");
  EXPECT_EQ(TfFile[h].recbuf[0], '*');  // the current record follows
  EXPECT_EQ(TfFile[h].deleted, 1);
  ASSERT_EQ(TFDDELETE(h, 2), 0);  // again: not an error
  ASSERT_EQ(TFDDELETE(h, 3), 0);
  EXPECT_EQ(TFDREAD(h, 3, nullptr), 1);
  ASSERT_EQ(TFDRECALL(h, 2), 0);
  EXPECT_EQ(record(2), " efgh");
  ASSERT_EQ(TFDRECALL(h, 1), 0);  // a live record stays live
  EXPECT_EQ(record(1), " abcd");
  EXPECT_FALSE(TfFile[h].flags & TF_FLAG_HDRCHANGED);
  ASSERT_EQ(TFDCLOSE(h), 0);
}

TEST_F(Delete, ReleasedRecordsAreHandedOutAgainLastFirst) {
  table(0, {" abcd", " efgh", " ijkl", " mnop"}).write("d.DBF");
  HdlDbf h = TFDOPEN(S("d"));
  ASSERT_EQ(TFDRELEASE(h, 2), 0);
  ASSERT_EQ(TFDRELEASE(h, 4), 0);
  EXPECT_EQ(record(2), deleted(0));
  EXPECT_EQ(record(4), deleted(2));
  EXPECT_EQ(TfFile[h].delchain, 4);
  // No record of the chain comes back a second time, nor is recalled.
  EXPECT_EQ(TFDRELEASE(h, 2), -1);
  EXPECT_EQ(TfErr, TFE_DRELEASE_CHAIN);
  EXPECT_EQ(TFDRELEASE(h, 4), -1);
  EXPECT_EQ(TfErr, TFE_DRELEASE_CHAIN);
  EXPECT_EQ(TFDRECALL(h, 2), -1);
  EXPECT_EQ(TfErr, TFE_DRECALL_CHAIN);
  EXPECT_EQ(record(2), deleted(0));
  // A record only marked deleted may be released.
  ASSERT_EQ(TFDDELETE(h, 1), 0);
  ASSERT_EQ(TFDRELEASE(h, 1), 0);
  ASSERT_EQ(TFDCLOSE(h), 0);
  Bytes file = readFile("d.DBF");
  EXPECT_EQ(tf::getLE32s(file.data() + layout::kHdrDelChain), 1);

  h = TFDOPEN(S("d"));
  EXPECT_EQ(TFDNEWREC(h), 1);
  EXPECT_EQ(TFDNEWREC(h), 4);
  EXPECT_EQ(TFDNEWREC(h), 2);
  EXPECT_EQ(TFDNEWREC(h), 5);
  // Reused records are live, so they may be released again.
  ASSERT_EQ(TFDRELEASE(h, 4), 0);
  EXPECT_EQ(TFDNEWREC(h), 4);
  ASSERT_EQ(TFDCLOSE(h), 0);
}

TEST_F(Delete, ReleaseNeedsTrackingAndRoomForTheLink) {
  table(0, {" abcd"}).write("d.DBF");
  TfTrackDeletes = 0;
  HdlDbf h = TFDOPEN(S("d"));
  EXPECT_EQ(TFDRELEASE(h, 1), -1);
  EXPECT_EQ(TfErr, TFE_DRELEASE_UNTRACKED);
  ASSERT_EQ(TFDCLOSE(h), 0);

  TfTrackDeletes = 1;
  TableImage narrow;
  narrow.fields = {descriptor("C", 'C', 3, 0)};
  narrow.nrecs = 1;
  narrow.records = {" abc"};
  narrow.write("n.DBF");
  h = TFDOPEN(S("n"));
  EXPECT_EQ(TFDRELEASE(h, 1), -1);
  EXPECT_EQ(TfErr, TFE_DRELEASE_SHORT);
  ASSERT_EQ(TFDCLOSE(h), 0);
  EXPECT_EQ(readFile("n.DBF"), narrow.bytes());
}

// A damaged chain (a cycle, or a link out of the table) never makes the
// walk loop, and a record beyond where the walk stops counts as off it.
TEST_F(Delete, DamagedChainsEndTheWalk) {
  table(1, {deleted(2), deleted(1), " ijkl", deleted(99)}).write("d.DBF");
  HdlDbf h = TFDOPEN(S("d"));
  EXPECT_EQ(TFDRECALL(h, 2), -1);
  EXPECT_EQ(TfErr, TFE_DRECALL_CHAIN);
  EXPECT_EQ(TFDRECALL(h, 4), 0);
  ASSERT_EQ(TFDCLOSE(h), 0);
}

TEST_F(Delete, RefusalsChangeNothing) {
  TableImage t = table(0, {" abcd", " efgh"});
  t.write("d.DBF");
  HdlDbf h = TFDOPEN(S("d"));
  struct Case {
    IntT (*op)(HdlDbf, RNum);
    RNum number;
    int code;
  } cases[] = {
      {TFDDELETE, 0, TFE_DDELETE_RANGE},   {TFDDELETE, 3, TFE_DDELETE_RANGE},
      {TFDRECALL, -1, TFE_DRECALL_RANGE},  {TFDRECALL, 3, TFE_DRECALL_RANGE},
      {TFDRELEASE, 0, TFE_DRELEASE_RANGE}, {TFDRELEASE, 3, TFE_DRELEASE_RANGE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(c.op(h, c.number), -1);
    EXPECT_EQ(TfErr, c.code);
  }
  EXPECT_EQ(TFDDELETE(99, 1), -1);
  EXPECT_EQ(TfErr, TFE_DDELETE_HANDLE);
  EXPECT_EQ(TFDRECALL(0, 1), -1);
  EXPECT_EQ(TfErr, TFE_DRECALL_HANDLE);
  EXPECT_EQ(TFDRELEASE(-1, 1), -1);
  EXPECT_EQ(TfErr, TFE_DRELEASE_HANDLE);
  EXPECT_EQ(TFDBLANK(99), -1);
  EXPECT_EQ(TfErr, TFE_DBLANK_HANDLE);

  // Failing writes and chain reads.
  tf::seam::failAt(tf::seam::kWrite, 1);
  EXPECT_EQ(TFDDELETE(h, 1), -1);
  EXPECT_EQ(TfErr, TFE_DDELETE_WRITE);
  tf::seam::failAt(tf::seam::kWrite, 1);
  EXPECT_EQ(TFDRELEASE(h, 1), -1);
  EXPECT_EQ(TfErr, TFE_DRELEASE_WRITE);
  EXPECT_EQ(TfFile[h].delchain, 0);
  tf::seam::reset();
  ASSERT_EQ(TFDRELEASE(h, 2), 0);
  // Under the table's lock the header is read again first, then the chain.
  for (IntT (*op)(HdlDbf, RNum) : {TFDRECALL, TFDRELEASE}) {
    tf::seam::failAt(tf::seam::kRead, 1);
    EXPECT_EQ(op(h, 1), -1);
    EXPECT_EQ(TfErr, TFE_DHDR_READ);
  }
  tf::seam::failAt(tf::seam::kRead, 2);
  EXPECT_EQ(TFDRECALL(h, 1), -1);
  EXPECT_EQ(TfErr, TFE_DRECALL_READ);
  tf::seam::failAt(tf::seam::kRead, 2);
  EXPECT_EQ(TFDRELEASE(h, 1), -1);
  EXPECT_EQ(TfErr, TFE_DRELEASE_READ);
  tf::seam::reset();
  EXPECT_EQ(TfFile[h].delchain, 2);
  ASSERT_EQ(TFDCLOSE(h), 0);
  EXPECT_EQ(str(readFile("d.DBF").data() + 65, 5), " abcd");
}

// A table with no records: the record buffer holds a blank live record
// before any read, so that a record written from it is one every reader
// accepts; TFDBLANK gives the same buffer after a read.
TEST_F(Delete, FreshAndBlankRecordBuffers) {
  TvarT fields[] = {{"NAME", 'C', 4, 0}, {"WHEN", 'D', 8, 0}};
  ASSERT_EQ(TFDCREATE(S("d"), 2, fields), 0);
  TfForceBufs = 0;
  HdlDbf h = TFDOPEN(S("d"));
  RNum n = TFDNEWREC(h);
  ASSERT_EQ(TFDWRITE(h, n, nullptr), 0);
  ASSERT_EQ(TFDPUTFLD(h, "NAME", "abc"), 0);
  ASSERT_EQ(TFDWRITE(h, TFDNEWREC(h), nullptr), 0);
  ASSERT_EQ(TFDREAD(h, 2, nullptr), 0);
  ASSERT_EQ(TFDDELETE(h, 2), 0);
  ASSERT_EQ(TFDBLANK(h), 0);
  EXPECT_EQ(TfFile[h].deleted, 0);
  ASSERT_EQ(TFDWRITE(h, TFDNEWREC(h), nullptr), 0);
  ASSERT_EQ(TFDCLOSE(h), 0);
  Bytes file = readFile("d.DBF");
  ASSERT_EQ(file.size(), 97u + 3 * 13);
  EXPECT_EQ(str(file.data() + 97, 13), std::string(13, ' '));
  EXPECT_EQ(str(file.data() + 110, 13), "*abc         ");
  EXPECT_EQ(str(file.data() + 123, 13), std::string(13, ' '));
}

// Opened read-only, every writing operation fails before it marks the
// header changed, and the close succeeds with the file untouched.
TEST_F(Delete, ReadOnlyTablesRefuseWritesAndStillClose) {
  TvarT fields[] = {{"NAME", 'C', 4, 0}, {"NOTES", 'M', 10, 0}};
  ASSERT_EQ(TFDCREATE(S("ro"), 2, fields), 0);
  HdlDbf h = TFDOPEN(S("ro"));
  ASSERT_EQ(TFDWRITE(h, TFDNEWREC(h), nullptr), 0);
  ASSERT_EQ(TFDCLOSE(h), 0);
  Bytes before = readFile("ro.DBF");
  Bytes memoBefore = readFile("ro.DBT");

  TfFileMode = TF_MODE_BINARY | TF_MODE_RDONLY;
  h = TFDOPEN(S("ro"));
  ASSERT_GT(h, 0);
  EXPECT_EQ(TFDNEWREC(h), -1);
  EXPECT_EQ(TfErr, TFE_DNEWREC_RDONLY);
  EXPECT_EQ(TFDWRITE(h, 1, nullptr), -1);
  EXPECT_EQ(TfErr, TFE_DWRITE_RDONLY);
  EXPECT_EQ(TFDDELETE(h, 1), -1);
  EXPECT_EQ(TfErr, TFE_DDELETE_RDONLY);
  EXPECT_EQ(TFDRECALL(h, 1), -1);
  EXPECT_EQ(TfErr, TFE_DRECALL_RDONLY);
  EXPECT_EQ(TFDRELEASE(h, 1), -1);
  EXPECT_EQ(TfErr, TFE_DRELEASE_RDONLY);
  EXPECT_EQ(TFDPACK(h), -1);
  EXPECT_EQ(TfErr, TFE_DPACK_RDONLY);
  EXPECT_EQ(TFDPUTMEMO(h, "notes", "text", 4), -1);
  EXPECT_EQ(TfErr, TFE_MWRITE_RDONLY);
  EXPECT_FALSE(TfFile[h].flags & TF_FLAG_HDRCHANGED);
  EXPECT_EQ(TFDCLOSE(h), 0);
  for (int s = 1; s <= TFSLOTCOUNT(); ++s) EXPECT_EQ(TfFile[s].kind, TF_KIND_FREE);
  EXPECT_EQ(readFile("ro.DBF"), before);
  EXPECT_EQ(readFile("ro.DBT"), memoBefore);
}

// A released record handed out again and written in full reads back in
// full, and a change of one field keeps the others on disk, whatever
// buffering the table's file has: the short read of the chain link must not
// cut the record read after it.
TEST_F(Delete, ReusedRecordKeepsEveryFieldUnderEachBuffering) {
  for (IntT mode :
       {TF_BUFFER_NONE, TF_BUFFER_READAHEAD, TF_BUFFER_READAHEAD | TF_BUFFER_WRITEBACK}) {
    SCOPED_TRACE(mode);
    TvarT fields[] = {{"ID", 'C', 6, 0}, {"NAME", 'C', 20, 0}, {"NUM", 'N', 9, 2}};
    ASSERT_EQ(TFDCREATE(S("reuse"), 3, fields), 0);
    HdlDbf h = TFDOPEN(S("reuse"));
    ASSERT_GT(h, 0);
    ASSERT_EQ(TFBUFFER(h, mode), 0);
    auto putRecord = [&](RNum n, const char *id, const char *name, const char *num) {
      ASSERT_EQ(TFDPUTFLD(h, "ID", id), 0);
      ASSERT_EQ(TFDPUTFLD(h, "NAME", name), 0);
      ASSERT_EQ(TFDPUTFLD(h, "NUM", num), 0);
      ASSERT_EQ(TFDWRITE(h, n, nullptr), 0);
    };
    for (RNum n = 1; n <= 3; ++n) {
      ASSERT_EQ(TFDNEWREC(h), n);
      putRecord(n, "OLD", "OLD NAME", "1");
    }
    ASSERT_EQ(TFDRELEASE(h, 1), 0);
    ASSERT_EQ(TFDNEWREC(h), 1);
    putRecord(1, "A1", "FIRST", "12.5");
    auto field = [&](const char *name) {
      char buf[32] = {};
      EXPECT_GE(TFDGETFLD(h, name, buf, sizeof buf), 0) << name;
      return std::string(buf);
    };
    ASSERT_EQ(TFDREAD(h, 1, nullptr), 0);
    EXPECT_EQ(field("NAME"), "FIRST");
    EXPECT_EQ(field("NUM"), "12.50");
    ASSERT_EQ(TFDPUTFLD(h, "ID", "B2"), 0);
    ASSERT_EQ(TFDWRITE(h, 1, nullptr), 0);
    ASSERT_EQ(TFDCLOSE(h), 0);

    h = TFDOPEN(S("reuse"));
    ASSERT_GT(h, 0);
    ASSERT_EQ(TFDREAD(h, 1, nullptr), 0);
    EXPECT_EQ(field("ID"), "B2");
    EXPECT_EQ(field("NAME"), "FIRST");
    EXPECT_EQ(field("NUM"), "12.50");
    ASSERT_EQ(TFDCLOSE(h), 0);
  }
}

}  // namespace
}  // namespace table_test
