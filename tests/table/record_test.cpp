// Record access: appending, writing and reading listing records through a
// real file, ranges, deletion marks, and the header written back at close.
#include "tests/table/fixture.h"

namespace table_test {
namespace {

class Records : public TableTest {
 protected:
  // Creates list.DBF empty and returns it open; a handle above 0 means success. The checks are
  // EXPECT because gtest's ASSERT returns without a value, which a function returning a handle
  // cannot do.
  HdlDbf makeListing() {
    EXPECT_EQ(TFDCREATE(S("list"), kNewBbsFieldCount, schemaArg(NewBbsFields)), 0);
    HdlDbf h = TFDOPEN(S("list"));
    EXPECT_GT(h, 0);
    return h;
  }
  // Builds the listing for number i so that a test can compute the same values again to compare.
  // Members not set here stay zero.
  static NEW_BBS listing(int i) {
    NEW_BBS b{};
    std::snprintf(b.user, sizeof b.user, "User %d", i);
    std::strcpy(b.expflag, "Y");
    std::snprintf(b.bbsname, sizeof b.bbsname, "BOARD NUMBER %d", i);
    std::strcpy(b.location, "Springfield");
    std::strcpy(b.phone, "555-0100");
    std::strcpy(b.verified, "Y");
    b.verified_date = 2451545 + i;  // from 1 January 2000 on
    return b;
  }
};

TEST_F(Records, AppendedListingsReadBackAfterReopen) {
  HdlDbf h = makeListing();
  for (int i = 1; i <= 3; ++i) {
    NEW_BBS b = listing(i);
    RNum n = TFDNEWREC(h);
    ASSERT_EQ(n, i);
    EXPECT_EQ(TfFile[h].nrecs, i);
    EXPECT_EQ(TfFile[h].trackrecs, i);
    ASSERT_EQ(TFDWRITE(h, n, &b), 0);
  }
  ASSERT_EQ(TFDCLOSE(h), 0);
  // The header takes 545 bytes: 32, then 16 descriptors of 32, then 1 terminator. Three records of
  // 415 bring the file to 1790, so no end-of-file byte follows the last record.
  EXPECT_EQ(readFile("list.DBF").size(), 545u + 3 * 415);

  h = TFDOPEN(S("list"));
  ASSERT_GT(h, 0);
  EXPECT_EQ(TFDSIZE(h), 3);
  EXPECT_EQ(TfFile[h].currec, 1);
  // Reading from the last record to the first shows that each read finds its position from the
  // record number, not from the read before.
  for (int i = 3; i >= 1; --i) {
    NEW_BBS got{};
    ASSERT_EQ(TFDREAD(h, i, &got), 0);
    NEW_BBS want = listing(i);
    // The table stores names padded with blanks to the field's width, and reading keeps the
    // padding. The expected text is therefore filled up and cut to 40 characters.
    EXPECT_EQ(std::string(got.bbsname),
              (std::string(want.bbsname) + std::string(40, ' ')).substr(0, 40));
    EXPECT_EQ(std::string(got.expflag), "Y");
    LngT gotDate = got.verified_date, wantDate = want.verified_date;  // packed members
    EXPECT_EQ(gotDate, wantDate);
  }
  ASSERT_EQ(TFDCLOSE(h), 0);
}

TEST_F(Records, ImageBytesOfAListing) {
  HdlDbf h = makeListing();
  NEW_BBS b = listing(7);
  ASSERT_EQ(TFDWRITE(h, TFDNEWREC(h), &b), 0);
  ASSERT_EQ(TFDCLOSE(h), 0);
  Bytes file = readFile("list.DBF");
  ASSERT_EQ(file.size(), 545u + 415);
  std::string rec = str(file.data() + 545, 415);
  // Byte 0 of a record is its deletion mark, blank while the record is live, so the first field
  // starts at byte 1.
  EXPECT_EQ(rec[0], ' ');
  EXPECT_EQ(rec.substr(1, 25), "User 7" + std::string(19, ' '));
  EXPECT_EQ(rec.substr(26, 1), "Y");
  // The date is the last field and is stored as eight digits. Listing 7 has day number 2451545 +
  // 7, which is 8 January 2000.
  EXPECT_EQ(rec.substr(415 - 8), "20000108");
}

// Tests on records of one mark byte and four data bytes. In a deleted record the data bytes hold
// the number of the next deleted record, with 0 ending the chain.
class Chain : public C4TableTest {};

TEST_F(Chain, HeadOfTheChainIsReusedFirst) {
  // Records 5 and 9 deleted and chained 5 -> 9 -> 0.
  std::vector<std::string> recs;
  for (int i = 1; i <= 10; ++i) recs.push_back(live("abcd"));
  recs[4] = deleted(9);
  recs[8] = deleted(0);
  table(5, recs).write("c.DBF");
  HdlDbf h = TFDOPEN(S("c"));
  ASSERT_GT(h, 0);
  // The header's head, 5, is handed out first, and the link stored in record 5 makes 9 the new
  // head. Both counts stay at 10, as the file does not grow.
  EXPECT_EQ(TFDNEWREC(h), 5);
  EXPECT_EQ(TfFile[h].delchain, 9);
  EXPECT_EQ(TfFile[h].nrecs, 10);
  EXPECT_EQ(TfFile[h].trackrecs, 10);
  // The reused record is already live in the file, with its old link cleared to zeros, although
  // the table is still open and no TFDWRITE was made.
  EXPECT_EQ(record(readFile("c.DBF"), 5), std::string(" \0\0\0\0", 5));
  EXPECT_EQ(TFDNEWREC(h), 9);
  EXPECT_EQ(TfFile[h].delchain, 0);
  EXPECT_EQ(TFDNEWREC(h), 11);  // chain empty: append
  EXPECT_EQ(TfFile[h].nrecs, 11);
  EXPECT_EQ(TfFile[h].trackrecs, 11);
  ASSERT_EQ(TFDCLOSE(h), 0);
  Bytes file = readFile("c.DBF");
  EXPECT_EQ(tf::getLE32s(file.data() + layout::kHdrRecCount), 11);
  EXPECT_EQ(tf::getLE32s(file.data() + layout::kHdrDelChain), 0);
  EXPECT_EQ(tf::getLE32s(file.data() + layout::kHdrTrackRecs), 11);
  EXPECT_EQ(file[layout::kHdrMarkT], 'T');
  EXPECT_EQ(file[layout::kHdrMarkF], 'F');
  // Bytes 1 to 3 of the header hold the date of the last update, which the close sets to today in
  // UTC.
  EXPECT_EQ(Bytes(file.begin() + 1, file.begin() + 4), utcToday());
}

TEST_F(Chain, ChainHeadStoredAtClose) {
  std::vector<std::string> recs = {live("a"), deleted(0), deleted(2)};
  table(3, recs).write("c.DBF");
  HdlDbf h = TFDOPEN(S("c"));
  // The chain runs 3 -> 2 -> 0, so taking record 3 leaves 2 as the head that the close must store.
  EXPECT_EQ(TFDNEWREC(h), 3);
  ASSERT_EQ(TFDCLOSE(h), 0);
  EXPECT_EQ(tf::getLE32s(readFile("c.DBF").data() + layout::kHdrDelChain), 2);
}

TEST_F(Chain, ReusingTheCurrentRecordMakesItLive) {
  std::vector<std::string> recs = {deleted(0)};
  table(1, recs).write("c.DBF");
  HdlDbf h = TFDOPEN(S("c"));
  // Opening has already loaded record 1, so its deleted state is held in memory before any read.
  EXPECT_EQ(TfFile[h].deleted, 1);
  EXPECT_EQ(TFDNEWREC(h), 1);
  // The flag in memory must be cleared along with the mark in the file. TFDWRITE keeps the state
  // of the current record, so a stale flag would write '*' in front of WXYZ.
  EXPECT_EQ(TfFile[h].deleted, 0);
  char rec[5] = "WXYZ";
  ASSERT_EQ(TFDWRITE(h, 1, rec), 0);
  ASSERT_EQ(TFDCLOSE(h), 0);
  EXPECT_EQ(record(readFile("c.DBF"), 1), " WXYZ");
}

// A chain that does not hold up is dropped, not followed: the new record is
// appended and the head is 0 from then on.
TEST_F(Chain, DamagedChainsAreDropped) {
  struct Case {
    const char *what;
    RNum head;
    std::vector<std::string> recs;
  } cases[] = {
      {"head beyond the table", 7, {live("a"), deleted(0)}},
      {"head negative", -3, {live("a"), deleted(0)}},
      {"head not deleted", 1, {live("a"), deleted(0)}},
      {"link beyond the table", 2, {live("a"), deleted(3)}},
      {"link negative", 2, {live("a"), deleted(-1)}},
      {"link to itself", 2, {live("a"), deleted(2)}},
      {"head not in the file yet", 2, {live("a")}},
  };
  for (const Case &c : cases) {
    TableImage t = table(c.head, c.recs);
    // Each header counts two records, so an append must return 3. In the last case the file holds
    // only one, and head 2 is within the count but has no bytes to read.
    t.nrecs = 2;
    t.write("c.DBF");
    HdlDbf h = TFDOPEN(S("c"));
    ASSERT_GT(h, 0) << c.what;
    EXPECT_EQ(TFDNEWREC(h), 3) << c.what;
    EXPECT_EQ(TfFile[h].delchain, 0) << c.what;
    EXPECT_EQ(TfFile[h].trackrecs, 3) << c.what;
    ASSERT_EQ(TFDCLOSE(h), 0);
    Bytes file = readFile("c.DBF");
    EXPECT_EQ(tf::getLE32s(file.data() + layout::kHdrDelChain), 0) << c.what;
    for (std::size_t n = 0; n < c.recs.size(); ++n)
      EXPECT_EQ(record(file, static_cast<RNum>(n + 1)), c.recs[n]) << c.what;  // untouched
  }

  // Records too short to carry a link.
  TableImage t;
  // A mark and three data bytes make a record of four, while a mark and a link need five.
  t.fields = {descriptor("C", 'C', 3, 0)};
  t.nrecs = 1;
  t.delchain = 1;
  t.records = {"*\1\0\0"};
  t.write("s.DBF");
  HdlDbf h = TFDOPEN(S("s"));
  EXPECT_EQ(TFDNEWREC(h), 2);
  EXPECT_EQ(TfFile[h].delchain, 0);
  ASSERT_EQ(TFDCLOSE(h), 0);
}

TEST_F(Chain, FailingReuseLeavesChainAndCounts) {
  std::vector<std::string> recs = {live("a"), deleted(0)};
  table(2, recs).write("c.DBF");
  HdlDbf h = TFDOPEN(S("c"));
  // The first read is the header's, for the count another writer may have
  // moved; the second is the chain's head.
  struct Case {
    tf::seam::Op op;
    unsigned long n;
    int code;
  } cases[] = {{tf::seam::kRead, 1, TFE_DHDR_READ},
               {tf::seam::kRead, 2, TFE_DREAD_READ},
               {tf::seam::kWrite, 1, TFE_DWRITE_WRITE},
               {tf::seam::kLock, 1, TFE_DLOCK_LOCK}};
  for (const Case &c : cases) {
    tf::seam::failAt(c.op, c.n);
    EXPECT_EQ(TFDNEWREC(h), -1);
    EXPECT_EQ(TfErr, c.code);
    EXPECT_EQ(TfFile[h].delchain, 2);
    EXPECT_EQ(TfFile[h].nrecs, 2);
    EXPECT_EQ(TfFile[h].trackrecs, 2);
    tf::seam::reset();
  }
  EXPECT_EQ(TFDNEWREC(h), 2);
  ASSERT_EQ(TFDCLOSE(h), 0);
}

TEST_F(Chain, UntrackedAppendsLeaveTheChainAlone) {
  std::vector<std::string> recs = {live("a"), deleted(0)};
  table(2, recs).write("c.DBF");
  TfTrackDeletes = 0;
  HdlDbf h = TFDOPEN(S("c"));
  EXPECT_EQ(TFDNEWREC(h), 3);
  EXPECT_EQ(TFDNEWREC(h), 4);
  // Appending without tracking raises nrecs to 4 but leaves trackrecs at 2. That difference is
  // what tells a later open that the chain is out of date.
  EXPECT_EQ(TfFile[h].trackrecs, 2);
  EXPECT_EQ(TfFile[h].delchain, 2);
  EXPECT_EQ(TFDWRITE(h, 4, nullptr), 0);
  ASSERT_EQ(TFDCLOSE(h), 0);
  Bytes file = readFile("c.DBF");
  EXPECT_EQ(tf::getLE32s(file.data() + layout::kHdrRecCount), 4);
  EXPECT_EQ(tf::getLE32s(file.data() + layout::kHdrTrackRecs), 2);
  EXPECT_EQ(record(file, 2), deleted(0));

  // Opened again with tracking, the counts differ and the chain goes.
  TfTrackDeletes = 1;
  // Counts of 4 and 2 disagree, so the open sets trackrecs to 4 and drops the head. Record 2 stays
  // deleted in the file but is no longer offered for reuse.
  h = TFDOPEN(S("c"));
  EXPECT_EQ(TfFile[h].trackrecs, 4);
  EXPECT_EQ(TfFile[h].delchain, 0);
  ASSERT_EQ(TFDCLOSE(h), 0);
}

// Tracking switched off and on again while a table is open: the record
// appended meanwhile is never handed out a second time.
TEST_F(Chain, TrackingSwitchedBackOnCountsOnFromTheLastRecord) {
  std::vector<std::string> recs = {live("a"), deleted(0)};
  table(2, recs).write("c.DBF");
  HdlDbf h = TFDOPEN(S("c"));
  TfTrackDeletes = 0;
  ASSERT_EQ(TFDNEWREC(h), 3);
  char rec[5] = "keep";
  ASSERT_EQ(TFDWRITE(h, 3, rec), 0);
  TfTrackDeletes = 1;
  // The untracked append left nrecs at 3 and trackrecs at 2. Counting on from trackrecs would give
  // 3 again and overwrite "keep", so the number has to come from nrecs.
  EXPECT_EQ(TFDNEWREC(h), 4);
  EXPECT_EQ(TfFile[h].trackrecs, 4);
  EXPECT_EQ(TfFile[h].delchain, 0);
  ASSERT_EQ(TFDCLOSE(h), 0);
  EXPECT_EQ(record(readFile("c.DBF"), 3), " keep");
}

class Access : public Chain {};

TEST_F(Access, RecordNumbersOutOfRange) {
  std::vector<std::string> recs = {live("a"), live("b")};
  struct Case {
    FlgT tracking;
    int writeCode;
  } cases[] = {{1, TFE_DWRITE_RANGE_TRACKED}, {0, TFE_DWRITE_RANGE}};
  for (const Case &c : cases) {
    table(0, recs).write("c.DBF");
    TfTrackDeletes = c.tracking;
    HdlDbf h = TFDOPEN(S("c"));
    for (RNum n : {0, -1, 3, INT32_MAX, INT32_MIN}) {
      // Cleared on each round, so that the code checked next comes from this read and not from an
      // earlier failure.
      TfErr = 0;
      EXPECT_EQ(TFDREAD(h, n, nullptr), -1) << n;
      EXPECT_EQ(TfErr, TFE_DREAD_RANGE);
      EXPECT_EQ(TFDWRITE(h, n, nullptr), -1) << n;
      EXPECT_EQ(TfErr, c.writeCode);
    }
    // A number out of range is refused before the current record moves, so it is still the one
    // loaded at open.
    EXPECT_EQ(TfFile[h].currec, 1);
    ASSERT_EQ(TFDCLOSE(h), 0);
    // Refused calls leave the header unmarked, so closing writes nothing and even the date bytes
    // stay as they were.
    EXPECT_EQ(readFile("c.DBF"), table(0, recs).bytes());
  }
}

TEST_F(Access, DeletionStateFollowsTheRecordNumber) {
  std::vector<std::string> recs = {live("a"), deleted(0), live("c")};
  table(0, recs).write("c.DBF");
  HdlDbf h = TFDOPEN(S("c"));
  char rec[5];
  // A result of 1 means that the record was read and is deleted; 0 is a live record and -1 a
  // failure.
  EXPECT_EQ(TFDREAD(h, 2, rec), 1);  // still fills the structure
  EXPECT_EQ(std::string(rec, 4), std::string("\0\0\0\0", 4));
  std::strcpy(rec, "KEEP");
  ASSERT_EQ(TFDWRITE(h, 2, rec), 0);  // the record just read: stays deleted
  // The deleted state belongs to record 2, the current one. Writing a different number must not
  // carry it over, or record 3 would be stored as deleted.
  ASSERT_EQ(TFDWRITE(h, 3, rec), 0);  // another record: written live
  ASSERT_EQ(TFDCLOSE(h), 0);
  Bytes file = readFile("c.DBF");
  EXPECT_EQ(record(file, 2), "*KEEP");
  EXPECT_EQ(record(file, 3), " KEEP");
}

TEST_F(Access, RecordsTheFileDoesNotHoldYetReadAsBlanks) {
  std::vector<std::string> recs = {live("abcd")};
  TableImage t = table(0, recs);
  t.nrecs = 3;
  t.trackrecs = 3;
  t.records.push_back("*xy");  // record 2 cut short
  t.write("c.DBF");
  HdlDbf h = TFDOPEN(S("c"));
  char rec[5];
  // Fills the buffer with "abcd" first, so the blanks read for record 3 must have been put there
  // and are not left over.
  EXPECT_EQ(TFDREAD(h, 1, rec), 0);
  EXPECT_EQ(TFDREAD(h, 3, rec), 0);
  EXPECT_STREQ(rec, "    ");
  EXPECT_EQ(std::string(TfFile[h].recbuf, 6), std::string("     \0", 6));
  // Record 2 has three of its five bytes in the file. Its mark still counts, giving 1, and the
  // missing two bytes read as blanks.
  EXPECT_EQ(TFDREAD(h, 2, rec), 1);
  EXPECT_STREQ(rec, "xy  ");
  ASSERT_EQ(TFDCLOSE(h), 0);
}

TEST_F(Access, FailedReadsAndWrites) {
  std::vector<std::string> recs = {live("a"), deleted(0)};
  table(0, recs).write("c.DBF");
  HdlDbf h = TFDOPEN(S("c"));
  EXPECT_EQ(TFDREAD(h, 2, nullptr), 1);
  tf::seam::failAt(tf::seam::kRead, 1);
  EXPECT_EQ(TFDREAD(h, 1, nullptr), -1);
  EXPECT_EQ(TfErr, TFE_DREAD_READ);
  // Unlike a number out of range, a failed read does move the current record: record 2 was current
  // and deleted, and now record 1 is current and not deleted.
  EXPECT_EQ(TfFile[h].currec, 1);
  EXPECT_EQ(TfFile[h].deleted, 0);
  ASSERT_EQ(TFDCLOSE(h), 0);  // nothing written: the header stays

  h = TFDOPEN(S("c"));
  tf::seam::failAt(tf::seam::kWrite, 1);
  EXPECT_EQ(TFDWRITE(h, 1, nullptr), -1);
  EXPECT_EQ(TfErr, TFE_DWRITE_WRITE);
  // The header is marked as changed even though the write failed, so the close still writes it.
  // The fault is therefore cleared first.
  EXPECT_TRUE(TfFile[h].flags & TF_FLAG_HDRCHANGED);
  tf::seam::reset();
  ASSERT_EQ(TFDCLOSE(h), 0);
}

TEST_F(Access, AutoFlushWritesTheHeaderAfterEachWrite) {
  table(0, {}).write("c.DBF");
  TfAutoFlush = 1;
  HdlDbf h = TFDOPEN(S("c"));
  for (RNum i = 1; i <= 3; ++i) {
    char rec[5] = "abcd";
    ASSERT_EQ(TFDWRITE(h, TFDNEWREC(h), rec), 0);
    // The file is read while the table is still open, so the counts found there come from the
    // flush and not from the close.
    Bytes file = readFile("c.DBF");
    EXPECT_EQ(tf::getLE32s(file.data() + layout::kHdrRecCount), i);
    EXPECT_EQ(tf::getLE32s(file.data() + layout::kHdrTrackRecs), i);
    EXPECT_FALSE(TfFile[h].flags & TF_FLAG_HDRCHANGED);
  }
  ASSERT_EQ(TFDCLOSE(h), 0);
}

// A header that counts the most records it can (2^32 - 1, as an unsigned
// 32-bit count): appending would overflow the count, so it is refused and
// the count stays; no record number passes it.
TEST_F(Access, TableThatCannotGrow) {
  const RNum kMost = 0xFFFFFFFF;
  TableImage t = table(0, {});
  t.nrecs = static_cast<LngT>(kMost);
  t.write("c.DBF");
  for (FlgT tracking : {FlgT{1}, FlgT{0}}) {
    TfTrackDeletes = tracking;
    HdlDbf h = TFDOPEN(S("c"));
    ASSERT_GT(h, 0);
    EXPECT_EQ(TFDSIZE(h), kMost);
    EXPECT_EQ(TFDNEWREC(h), -1);
    EXPECT_EQ(TfErr, TFE_DNEWREC_FULL);
    EXPECT_STRNE(std::strstr(TFERRTEXT(TfErr), "4294967295"), nullptr);
    EXPECT_EQ(TfFile[h].nrecs, kMost);
    TfErr = 0;
    EXPECT_EQ(TFDREAD(h, kMost + 1, nullptr), -1);
    EXPECT_EQ(TfErr, TFE_DREAD_RANGE);
    EXPECT_EQ(TFDWRITE(h, kMost + 1, nullptr), -1);
    EXPECT_EQ(TfErr, tracking ? TFE_DWRITE_RANGE_TRACKED : TFE_DWRITE_RANGE);
    tf::seam::reset();
    ASSERT_EQ(TFDCLOSE(h), 0);
    EXPECT_EQ(tf::getLE32(readFile("c.DBF").data() + layout::kHdrRecCount), kMost);
  }
}

}  // namespace
}  // namespace table_test
