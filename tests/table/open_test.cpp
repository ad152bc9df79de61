// Opening and closing tables: what an open fills in, the header extension
// and deletion tracking, memo files in their own slots, damaged files as
// byte fixtures, every failing step through the seam, and the header
// written back at close.
#include <sys/resource.h>

#include <cerrno>

#include "tests/table/fixture.h"

namespace table_test {
namespace {

class Open : public TableTest {
 protected:
  // A small table with a C, an N and a D field and `n` records.
  static TableImage small(int n) {
    TableImage t;
    t.fields = {descriptor("name", 'C', 4, 0), descriptor("qty", 'N', 5, 1),
                descriptor("when", 'D', 8, 0)};
    t.nrecs = n;
    for (int i = 1; i <= n; ++i)
      t.records.push_back(" rec" + std::to_string(i) + "  2.5" + "20000101");
    return t;
  }
};

TEST_F(Open, FreshTableFromCreation) {
  ASSERT_EQ(TFDCREATE(S("list"), kNewBbsFieldCount, schemaArg(NewBbsFields)), 0);
  TfTrackDeletes = 1;
  HdlDbf h = TFDOPEN(S("list"));
  ASSERT_EQ(h, 1);
  const SlotT &s = TfFile[h];
  EXPECT_EQ(s.kind, TF_KIND_TABLE);
  EXPECT_STREQ(s.name, "list.DBF");
  EXPECT_EQ(s.nrecs, 0);
  EXPECT_EQ(s.trackrecs, 0);
  EXPECT_EQ(s.delchain, 0);
  EXPECT_EQ(s.version, 512);
  EXPECT_EQ(s.nflds, kNewBbsFieldCount);
  EXPECT_EQ(s.hdrlen, 545);
  EXPECT_EQ(s.reclen, 415);
  EXPECT_EQ(s.currec, 0);
  EXPECT_EQ(s.flags, 0);
  EXPECT_EQ(TfTrackDeletes, 1);
  EXPECT_EQ(TFDSIZE(h), 0);
  // Successful calls leave an earlier code in place.
  TfErr = 4711;
  ASSERT_EQ(TFDWRITE(h, TFDNEWREC(h), nullptr), 0);
  ASSERT_EQ(TFDREAD(h, 1, nullptr), 0);
  ASSERT_EQ(TFDCLOSE(h), 0);
  EXPECT_EQ(TfErr, 4711);
}

TEST_F(Open, NameFoundIgnoringCaseIsStored) {
  small(1).write("dialbook.dbf");
  HdlDbf h = TFDOPEN(S("dialbook"));
  ASSERT_GT(h, 0);
  EXPECT_STREQ(TfFile[h].name, "dialbook.dbf");
  ASSERT_EQ(TFDCLOSE(h), 0);
}

TEST_F(Open, DescriptorsAsWrittenDictionaryInCapitals) {
  small(2).write("t.DBF");
  HdlDbf h = TFDOPEN(S("t"));
  ASSERT_GT(h, 0);
  const SlotT &s = TfFile[h];
  ASSERT_EQ(s.nflds, 3);
  EXPECT_STREQ(s.fields[0].fnam, "name");
  EXPECT_EQ(s.fields[1].ftyp, 'N');
  EXPECT_EQ(s.fields[1].flen, 5);
  EXPECT_EQ(s.fields[1].fdec, 1);
  char qty[] = "QTY", when[] = "when";
  DictEntT *e = TFDICFND(s.dict, qty);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->fnam, "QTY");
  EXPECT_EQ(e->fpos, 5);
  EXPECT_EQ(TFDICFND(s.dict, when)->fpos, 10);
  // Record 1 is in the buffer after the open.
  EXPECT_EQ(s.currec, 1);
  EXPECT_EQ(std::string(s.recbuf, s.reclen + 1), std::string(" rec1  2.520000101\0", 19));
  ASSERT_EQ(TFDCLOSE(h), 0);
}

TEST_F(Open, ElevenCharacterNameIsCutToTen) {
  TableImage t = small(0);
  Bytes d = descriptor("", 'C', 4, 0);
  std::memcpy(d.data(), "ABCDEFGHIJK", 11);
  t.fields[0] = d;
  t.write("t.DBF");
  HdlDbf h = TFDOPEN(S("t"));
  ASSERT_GT(h, 0);
  EXPECT_STREQ(TfFile[h].fields[0].fnam, "ABCDEFGHIJ");
  char name[] = "ABCDEFGHIJ";
  EXPECT_NE(TFDICFND(TfFile[h].dict, name), nullptr);
  ASSERT_EQ(TFDCLOSE(h), 0);
}

TEST_F(Open, RecordOneDeletedOrNot) {
  TableImage t = small(2);
  t.records[0][0] = '*';
  t.write("t.DBF");
  HdlDbf h = TFDOPEN(S("t"));
  ASSERT_GT(h, 0);
  EXPECT_EQ(TfFile[h].deleted, 1);
  ASSERT_EQ(TFDCLOSE(h), 0);
}

// Damaged and foreign files: each is refused with its code; the file is
// closed again and the slot free (checked by the fixture).
TEST_F(Open, DamagedFilesAreRefused) {
  auto cut = [](Bytes b, std::size_t n) {
    b.resize(n);
    return b;
  };
  TableImage twoFieldsOneRoom = small(0);
  twoFieldsOneRoom.hdrlen = 32 + 32 + 1;
  TableImage noRoom = small(0);
  noRoom.hdrlen = 20;
  TableImage noTerminatorRoom = small(0);
  noTerminatorRoom.hdrlen = 32 + 3 * 32;  // records would start on the terminator
  TableImage longHeader = small(0);
  longHeader.hdrlen = 32 + 3 * 32 + 264;  // room after the terminator: fine
  TableImage shortRecords = small(0);
  shortRecords.reclen = 17;  // the fields need 1 + 17
  // The count is unsigned: all ones is the most records a header counts.
  TableImage mostRecords = small(0);
  mostRecords.nrecs = -1;
  TableImage unknownVersion = small(0);
  unknownVersion.version = 0x01;
  TableImage sqlTable = small(0);
  sqlTable.version = 0xCB;
  TableImage level7 = small(0);
  level7.version = 0x8C;
  TableImage memoMissing = small(0);
  memoMissing.version = layout::kVersionMemo;
  TableImage longRecords = small(0);
  longRecords.reclen = 19;  // one byte more than the fields take
  TableImage bigRecords = small(0);
  bigRecords.reclen = 65535;

  struct Case {
    const char *what;
    Bytes file;
    int code;  // 0: opens
  } cases[] = {
      {"empty file", Bytes{}, TFE_DOPEN_HEADER},
      {"header cut at 20", cut(small(0).bytes(), 20), TFE_DOPEN_HEADER},
      {"version 0x01", unknownVersion.bytes(), TFE_DOPEN_VERSION},
      {"version 0xCB", sqlTable.bytes(), TFE_DOPEN_SQL},
      {"version 0x8C", level7.bytes(), TFE_DOPEN_LEVEL7},
      {"count 4294967295", mostRecords.bytes(), 0},
      {"memo file missing", memoMissing.bytes(), TFE_DOPEN_MEMO},
      {"ends after the header", cut(small(0).bytes(), 32), TFE_DOPEN_FIELDN},
      {"ends inside a descriptor", cut(small(0).bytes(), 32 + 40), TFE_DOPEN_FIELDN},
      {"no terminator", cut(small(0).bytes(), 32 + 96), TFE_DOPEN_FIELDN},
      {"more descriptors than room", twoFieldsOneRoom.bytes(), TFE_DOPEN_FIELDN},
      {"header length below 32", noRoom.bytes(), TFE_DOPEN_FIELDN},
      {"no room for the terminator", noTerminatorRoom.bytes(), TFE_DOPEN_FIELDN},
      {"header longer than its descriptors", longHeader.bytes(), 0},
      {"record length too small", shortRecords.bytes(), TFE_DOPEN_RECLEN},
      {"record length one too large", longRecords.bytes(), TFE_DOPEN_RECLEN},
      {"record length 65535", bigRecords.bytes(), TFE_DOPEN_RECLEN},
  };
  for (const Case &c : cases) {
    writeFile("bad.DBF", c.file);
    TfErr = 0;
    HdlDbf h = TFDOPEN(S("bad"));
    if (c.code == 0) {
      EXPECT_GT(h, 0) << c.what;
      EXPECT_EQ(TFDCLOSE(h), 0) << c.what;
      continue;
    }
    EXPECT_EQ(h, -1) << c.what;
    EXPECT_EQ(TfErr, c.code) << c.what;
    EXPECT_EQ(TfFile[1].kind, TF_KIND_FREE) << c.what;
    EXPECT_EQ(TfFile[2].kind, TF_KIND_FREE) << c.what;
    EXPECT_EQ(readFile("bad.DBF"), c.file) << c.what;
  }
}

// Every version read opens and tells its byte; those the library does not
// write open read-only, and a table flagged with a memo file it cannot open
// yet opens without it.
TEST_F(Open, EachVersionOpensWithItsByte) {
  struct Case {
    unsigned char version;
    bool writable;
    int backlink;
  } cases[] = {{0x03, true, 0},  {0x83, true, 0},    {0x8B, false, 0},   {0x02, false, 0},
               {0xF5, false, 0}, {0x30, false, 263}, {0x31, false, 263}, {0x32, false, 263}};
  for (const Case &c : cases) {
    TableImage t = small(2);
    t.version = c.version;
    t.extension = false;
    t.hdrlen = 32 + 3 * 32 + 1 + c.backlink;
    Bytes image = t.bytes();
    image.insert(image.begin() + 32 + 3 * 32 + 1, static_cast<std::size_t>(c.backlink), 0);
    writeFile("v.DBF", image);
    writeFile("v.DBT", Bytes(512, 0));
    Bytes fpt(512, 0);
    fpt[7] = 64;  // block size, big-endian
    writeFile("v.FPT", fpt);
    HdlDbf h = TFDOPEN(S("v"));
    ASSERT_GT(h, 0) << int{c.version};
    EXPECT_EQ(TFDVERSION(h), c.version);
    EXPECT_STRNE(TFDVERSIONNAME(c.version), nullptr);
    EXPECT_EQ(TFDREAD(h, 2, nullptr), 0) << int{c.version};
    EXPECT_EQ(std::string(TfFile[h].recbuf, t.records[1].size()), t.records[1]);
    EXPECT_EQ(TFDWRITE(h, 1, nullptr) == 0, c.writable) << int{c.version};
    ASSERT_EQ(TFDCLOSE(h), 0);
  }
  EXPECT_EQ(TFDVERSION(0), -1);
  EXPECT_EQ(TfErr, TFE_DVERSION_HANDLE);
  EXPECT_EQ(TFDVERSIONNAME(0x01), nullptr);
  EXPECT_STREQ(TFDVERSIONNAME(0x8C), "dBASE 7 with memo");
}

TEST_F(Open, WithoutExtensionOnlyThatTableIsUntracked) {
  TableImage plain = small(2);
  plain.extension = false;
  plain.write("plain.DBF");
  small(2).write("ext.DBF");

  HdlDbf p = TFDOPEN(S("plain"));
  ASSERT_GT(p, 0);
  EXPECT_EQ(TfTrackDeletes, 1);
  EXPECT_EQ(TfFile[p].version, 255);
  EXPECT_EQ(TfFile[p].delchain, -1);
  EXPECT_EQ(TfFile[p].trackrecs, -1);

  // A table with the extension opened afterwards is tracked: its tracked
  // count follows the records, so that what it writes checks clean.
  HdlDbf e = TFDOPEN(S("ext"));
  ASSERT_GT(e, 0);
  EXPECT_EQ(TFDNEWREC(e), 3);
  EXPECT_EQ(TfFile[e].nrecs, 3);
  EXPECT_EQ(TfFile[e].trackrecs, 3);

  // The table without the extension stays untracked: its counts of -1 are
  // never used.
  EXPECT_EQ(TFDNEWREC(p), 3);
  EXPECT_EQ(TfFile[p].trackrecs, -1);
  TfErr = 0;
  EXPECT_EQ(TFDWRITE(p, 4, nullptr), -1);
  EXPECT_EQ(TfErr, TFE_DWRITE_RANGE);
  EXPECT_EQ(TFDREAD(p, 2, nullptr), 0);
  ASSERT_EQ(TFDCLOSE(p), 0);
  ASSERT_EQ(TFDCLOSE(e), 0);

  // The write-back of the table without the extension changes only the
  // date and the count.
  Bytes file = readFile("plain.DBF");
  Bytes want = plain.bytes();
  tf::putLE32s(want.data() + layout::kHdrRecCount, 3);
  Bytes today = utcToday();
  std::copy(today.begin(), today.end(), want.begin() + layout::kHdrYear);
  EXPECT_EQ(file, want);
  Bytes ext = readFile("ext.DBF");
  EXPECT_EQ(tf::getLE32s(ext.data() + layout::kHdrRecCount), 3);
  EXPECT_EQ(tf::getLE32s(ext.data() + layout::kHdrTrackRecs), 3);
}

TEST_F(Open, CountsThatDifferDropTheChain) {
  TableImage t = small(3);
  t.trackrecs = 2;
  t.delchain = 2;
  t.write("t.DBF");
  HdlDbf h = TFDOPEN(S("t"));
  ASSERT_GT(h, 0);
  EXPECT_EQ(TfFile[h].trackrecs, 3);
  EXPECT_EQ(TfFile[h].delchain, 0);
  ASSERT_EQ(TFDCLOSE(h), 0);
  EXPECT_EQ(readFile("t.DBF"), t.bytes());  // nothing written

  h = TFDOPEN(S("t"));
  ASSERT_EQ(TFDWRITE(h, 1, nullptr), 0);
  ASSERT_EQ(TFDCLOSE(h), 0);
  Bytes file = readFile("t.DBF");
  EXPECT_EQ(tf::getLE32s(file.data() + layout::kHdrDelChain), 0);
  EXPECT_EQ(tf::getLE32s(file.data() + layout::kHdrTrackRecs), 3);
}

TEST_F(Open, ReadOnlyCloseLeavesTheFileUnchanged) {
  TableImage t = small(3);
  t.write("t.DBF");
  HdlDbf h = TFDOPEN(S("t"));
  ASSERT_GT(h, 0);
  char rec[32];
  for (RNum n = 1; n <= 3; ++n) EXPECT_EQ(TFDREAD(h, n, rec), 0);
  ASSERT_EQ(TFDCLOSE(h), 0);
  EXPECT_EQ(readFile("t.DBF"), t.bytes());
}

TEST_F(Open, HeaderWriteBackAfterAnAppend) {
  TableImage t = small(2);
  t.delchain = 0;
  Bytes original = t.bytes();
  original[layout::kHdrExtVersion] = 0x34;  // kept as the file holds it
  original[layout::kHdrReserved26 + 5] = 0x77;
  writeFile("t.DBF", original);
  HdlDbf h = TFDOPEN(S("t"));
  ASSERT_GT(h, 0);
  RNum n = TFDNEWREC(h);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(TFDWRITE(h, n, nullptr), 0);
  ASSERT_EQ(TFDCLOSE(h), 0);

  Bytes file = readFile("t.DBF");
  Bytes want(original.begin(), original.begin() + layout::kHdrSize);
  Bytes today = utcToday();
  std::copy(today.begin(), today.end(), want.begin() + layout::kHdrYear);
  tf::putLE32s(want.data() + layout::kHdrRecCount, 3);
  tf::putLE32s(want.data() + layout::kHdrDelChain, 0);
  tf::putLE32s(want.data() + layout::kHdrTrackRecs, 3);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + layout::kHdrSize), want);
  EXPECT_EQ(
      Bytes(file.begin() + layout::kHdrSize, file.begin() + static_cast<long>(original.size())),
      Bytes(original.begin() + layout::kHdrSize, original.end()));
  EXPECT_EQ(file.size(), original.size() + 18);
}

// The memo file is named after the table file, in the case of its
// extension, whatever TfForceExts says: other programs look for it there,
// and it must never take the table file's own name.
TEST_F(Open, MemoFileNameFollowsTheTableFile) {
  TvarT fields[] = {{"name", 'C', 10, 0}, {"notes", 'M', 10, 0}};
  struct Case {
    FlgT forceExts;
    const char *given;
    const char *table;
    const char *memo;
  } cases[] = {
      {1, "a", "a.DBF", "a.DBT"},
      {0, "b.dbf", "b.dbf", "b.dbt"},
      {0, "C.DBF", "C.DBF", "C.DBT"},
      {0, "d", "d", "d.dbt"},
  };
  for (const Case &c : cases) {
    TfForceExts = c.forceExts;
    ASSERT_EQ(TFDCREATE(S(c.given), 2, fields), 0) << c.given;
    EXPECT_EQ(readFile(c.table).size(), 32u * 3 + 1) << c.given;
    EXPECT_EQ(readFile(c.memo).size(), 512u) << c.given;
    HdlDbf h = TFDOPEN(S(c.given));
    ASSERT_GT(h, 0) << c.given;
    EXPECT_STREQ(TfFile[TfFile[h].memo].name, c.memo);
    ASSERT_EQ(TFDCLOSE(h), 0);
  }
  // A pair written elsewhere in lower case is found all the same.
  TfForceExts = 1;
  std::filesystem::rename("a.DBF", "old.dbf");
  std::filesystem::rename("a.DBT", "old.dbt");
  HdlDbf h = TFDOPEN(S("old"));
  ASSERT_GT(h, 0);
  EXPECT_STREQ(TfFile[TfFile[h].memo].name, "old.dbt");
  ASSERT_EQ(TFDCLOSE(h), 0);
}

// The length of an open slot's file, for a table and its memo file alike;
// handles out of range or of free slots are refused.
TEST_F(Open, FileLengthOfAnOpenSlot) {
  TvarT fields[] = {{"name", 'C', 10, 0}, {"notes", 'M', 10, 0}};
  ASSERT_EQ(TFDCREATE(S("len"), 2, fields), 0);
  HdlDbf h = TFDOPEN(S("len"));
  ASSERT_GT(h, 0);
  EXPECT_EQ(TFSLOTFLEN(h), static_cast<PosT>(readFile("len.DBF").size()));
  EXPECT_EQ(TFSLOTFLEN(TfFile[h].memo), static_cast<PosT>(readFile("len.DBT").size()));
  for (IntT bad : {0, -1, TF_MAX_SLOTS, 500}) {
    TfErr = 0;
    EXPECT_EQ(TFSLOTFLEN(bad), -1) << bad;
    EXPECT_EQ(TfErr, TFE_SLOTLEN_HANDLE) << bad;
  }
  ASSERT_EQ(TFDCLOSE(h), 0);
}

TEST_F(Open, MemoFileInItsOwnSlot) {
  TvarT fields[] = {{"name", 'C', 10, 0}, {"notes", 'M', 10, 0}};
  ASSERT_EQ(TFDCREATE(S("m"), 2, fields), 0);
  Bytes memo = readFile("m.DBT");
  tf::putLE32s(memo.data(), 57);
  writeFile("m.DBT", memo);

  HdlDbf h = TFDOPEN(S("m"));
  ASSERT_EQ(h, 1);
  EXPECT_TRUE(TfFile[h].flags & TF_FLAG_MEMOOPEN);
  HdlDbt m = TfFile[h].memo;
  ASSERT_EQ(m, 2);
  EXPECT_EQ(TfFile[m].kind, TF_KIND_MEMO);
  EXPECT_STREQ(TfFile[m].name, "m.DBT");
  EXPECT_EQ(TfFile[m].hdrnextblk, 57);
  EXPECT_EQ(TfFile[m].nextblk, 57);
  ASSERT_EQ(TFDCLOSE(h), 0);
  EXPECT_EQ(TfFile[2].kind, TF_KIND_FREE);
  EXPECT_EQ(readFile("m.DBT"), memo);

  TfForceMemo = 0;
  std::filesystem::remove("m.DBT");
  h = TFDOPEN(S("m"));
  ASSERT_GT(h, 0);
  EXPECT_FALSE(TfFile[h].flags & TF_FLAG_MEMOOPEN);
  ASSERT_EQ(TFDCLOSE(h), 0);
}

// No number of slots is fixed: when the system refuses more descriptors an
// open fails with its own code and the cause EMFILE, a table whose memo
// file cannot be opened gives 704, and no slot is left taken.
TEST_F(Open, SystemLimitOnOpenFiles) {
  TvarT fields[] = {{"notes", 'M', 10, 0}};
  ASSERT_EQ(TFDCREATE(S("m"), 1, fields), 0);
  small(0).write("t.DBF");
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(openFds() + 20);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<HdlDbf> open;
  for (HdlDbf h = TFDOPEN(S("t")); h > 0; h = TFDOPEN(S("t"))) open.push_back(h);
  EXPECT_EQ(TfErr, TFE_DOPEN_OPEN);
  EXPECT_EQ(TFERRNO(), EMFILE);
  EXPECT_GE(open.size(), 15u);
  ASSERT_EQ(TFDCLOSE(open.back()), 0);  // room for the table, not its memo
  open.pop_back();
  EXPECT_EQ(TFDOPEN(S("m")), -1);
  EXPECT_EQ(TfErr, TFE_DOPEN_MEMO);
  for (HdlDbf h : open) EXPECT_EQ(TFDCLOSE(h), 0);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
}

// Each failing call of an open gives the code of its step and leaves
// nothing behind: no slot, no block, no descriptor (the fixture checks).
TEST_F(Open, EachFailingStepGivesItsCode) {
  TvarT fields[] = {{"A", 'C', 3, 0}, {"B", 'M', 10, 0}, {"C", 'N', 4, 1}};
  ASSERT_EQ(TFDCREATE(S("f"), 3, fields), 0);
  HdlDbf h = TFDOPEN(S("f"));
  ASSERT_EQ(TFDWRITE(h, TFDNEWREC(h), nullptr), 0);
  ASSERT_EQ(TFDCLOSE(h), 0);
  struct Case {
    tf::seam::Op op;
    unsigned long n;
    int code;
  } cases[] = {
      {tf::seam::kOpen, 1, TFE_DOPEN_OPEN},    {tf::seam::kRead, 1, TFE_DOPEN_HEADER},
      {tf::seam::kOpen, 2, TFE_DOPEN_MEMO},    {tf::seam::kRead, 2, TFE_DOPEN_MEMO},
      {tf::seam::kAlloc, 1, TFE_DOPEN_RECBUF}, {tf::seam::kAlloc, 2, TFE_DOPEN_FIELDS},
      {tf::seam::kAlloc, 3, TFE_DOPEN_DICT},   {tf::seam::kRead, 3, TFE_DOPEN_FIELD1},
      {tf::seam::kRead, 4, TFE_DOPEN_FIELDN},  {tf::seam::kRead, 6, TFE_DOPEN_FIELDN},
      {tf::seam::kRead, 7, TFE_DOPEN_RECORD1},
  };
  for (const Case &c : cases) {
    tf::seam::reset();
    tf::seam::failAt(c.op, c.n);
    TfErr = 0;
    EXPECT_EQ(TFDOPEN(S("f")), -1) << c.op << "/" << c.n;
    EXPECT_EQ(TfErr, c.code) << c.op << "/" << c.n;
    EXPECT_EQ(TfFile[1].kind, TF_KIND_FREE);
    EXPECT_EQ(TfFile[2].kind, TF_KIND_FREE);
    EXPECT_EQ(openFds(), fds_) << c.op << "/" << c.n;
    EXPECT_EQ(tf::seam::liveBlocks(), blocks_) << c.op << "/" << c.n;
  }
  // A field that finds no memory for its dictionary entry does not make
  // the open fail.
  tf::seam::reset();
  tf::seam::failAt(tf::seam::kAlloc, 4);
  h = TFDOPEN(S("f"));
  ASSERT_GT(h, 0);
  char a[] = "A";
  EXPECT_EQ(TFDICFND(TfFile[h].dict, a), nullptr);
  EXPECT_EQ(TFDCLOSE(h), 0);

  std::string longName(TF_NAME_MAX, 'n');
  EXPECT_EQ(TFDOPEN(longName.data()), -1);
  EXPECT_EQ(TfErr, TFE_DOPEN_OPEN);
}

TEST_F(Open, HandlesThatNameNoOpenTable) {
  TvarT fields[] = {{"notes", 'M', 10, 0}};
  ASSERT_EQ(TFDCREATE(S("m"), 1, fields), 0);
  HdlDbf h = TFDOPEN(S("m"));
  HdlDbt memo = TfFile[h].memo;
  for (HdlT bad : {HdlT{0}, HdlT{-1}, HdlT{15}, HdlT{3}, memo}) {
    TfErr = 0;
    EXPECT_EQ(TFDCLOSE(bad), -1) << bad;
    EXPECT_EQ(TfErr, TFE_DCLOSE_HANDLE);
    EXPECT_EQ(TFDSIZE(bad), -1) << bad;
    EXPECT_EQ(TfErr, TFE_DSIZE_HANDLE);
    EXPECT_EQ(TFDREAD(bad, 1, nullptr), -1);
    EXPECT_EQ(TfErr, TFE_DREAD_HANDLE);
    EXPECT_EQ(TFDWRITE(bad, 1, nullptr), -1);
    EXPECT_EQ(TfErr, TFE_DWRITE_HANDLE);
    EXPECT_EQ(TFDNEWREC(bad), -1);
    EXPECT_EQ(TfErr, TFE_DNEWREC_HANDLE);
  }
  EXPECT_EQ(TfFile[memo].kind, TF_KIND_MEMO);
  EXPECT_EQ(TFMCLOSE(h), -1);  // a table is not a memo file
  EXPECT_EQ(TfErr, TFE_MCLOSE_CLOSE);
  EXPECT_EQ(TfFile[h].kind, TF_KIND_TABLE);
  EXPECT_EQ(TFDCLOSE(h), 0);
}

// A failed header write-back is reported, and the table is closed all the
// same: the slot and the descriptor go back, so that a table that cannot
// be written does not hold them for the rest of the process.
TEST_F(Open, FailedWriteBackIsReportedAndTheSlotGoesBack) {
  small(1).write("t.DBF");
  struct Case {
    tf::seam::Op op;
    int code;
  } cases[] = {{tf::seam::kRead, TFE_DHDR_READ}, {tf::seam::kWrite, TFE_DHDR_WRITE}};
  // Under a lock the caller holds, the header waits for the close.
  for (const Case &c : cases) {
    HdlDbf h = TFDOPEN(S("t"));
    ASSERT_GT(h, 0);
    ASSERT_EQ(TFDLOCK(h, TF_LOCK_EXCLUSIVE), 0);
    ASSERT_EQ(TFDWRITE(h, TFDNEWREC(h), nullptr), 0);
    tf::seam::failAt(c.op, 1);
    EXPECT_EQ(TFDCLOSE(h), -1);
    EXPECT_EQ(TfErr, c.code);
    EXPECT_EQ(TfFile[h].kind, TF_KIND_FREE);
    tf::seam::reset();
  }
  // The records are on disk; the header's count was never written back.
  EXPECT_EQ(tf::getLE32s(readFile("t.DBF").data() + layout::kHdrRecCount), 1);
  HdlDbf h = TFDOPEN(S("t"));
  ASSERT_EQ(TFDLOCK(h, TF_LOCK_EXCLUSIVE), 0);
  ASSERT_EQ(TFDWRITE(h, TFDNEWREC(h), nullptr), 0);
  ASSERT_EQ(TFDWRITE(h, TFDNEWREC(h), nullptr), 0);
  ASSERT_EQ(TFDCLOSE(h), 0);
  EXPECT_EQ(tf::getLE32s(readFile("t.DBF").data() + layout::kHdrRecCount), 3);

  // Through the automatic write-back: the record is written, the header is
  // not, and the table stays usable.
  TfAutoFlush = 1;
  h = TFDOPEN(S("t"));
  ASSERT_EQ(TFDLOCK(h, TF_LOCK_EXCLUSIVE), 0);
  RNum n = TFDNEWREC(h);
  tf::seam::failAt(tf::seam::kWrite, 2);
  EXPECT_EQ(TFDWRITE(h, n, nullptr), 0);
  EXPECT_TRUE(TfFile[h].flags & TF_FLAG_HDRCHANGED);
  EXPECT_EQ(tf::getLE32s(readFile("t.DBF").data() + layout::kHdrRecCount), 3);
  tf::seam::reset();
  EXPECT_EQ(TFDWRITE(h, n, nullptr), 0);
  EXPECT_EQ(tf::getLE32s(readFile("t.DBF").data() + layout::kHdrRecCount), 4);
  EXPECT_EQ(TFDCLOSE(h), 0);

  // A failed system close: the descriptor is gone, so is the slot.
  h = TFDOPEN(S("t"));
  tf::seam::failAt(tf::seam::kClose, 1);
  EXPECT_EQ(TFDCLOSE(h), -1);
  EXPECT_EQ(TfErr, TFE_DCLOSE_CLOSE);
  EXPECT_EQ(TfFile[h].kind, TF_KIND_FREE);
}

TEST_F(Open, FailedMemoClose) {
  TvarT fields[] = {{"notes", 'M', 10, 0}};
  ASSERT_EQ(TFDCREATE(S("m"), 1, fields), 0);

  // Writing a changed next-free-block number fails: both slots stay.
  HdlDbf h = TFDOPEN(S("m"));
  HdlDbt m = TfFile[h].memo;
  TfFile[m].nextblk = 9;
  tf::seam::failAt(tf::seam::kWrite, 1);
  EXPECT_EQ(TFDCLOSE(h), -1);
  EXPECT_EQ(TfErr, TFE_DCLOSE_MEMO);
  EXPECT_EQ(TfFile[h].kind, TF_KIND_TABLE);
  EXPECT_EQ(TfFile[m].kind, TF_KIND_MEMO);
  tf::seam::reset();
  EXPECT_EQ(TFDCLOSE(h), 0);
  EXPECT_EQ(tf::getLE32s(readFile("m.DBT").data()), 9);

  // The memo file's system close fails: its slot goes, the table stays
  // open without it and closes at the next try.
  h = TFDOPEN(S("m"));
  m = TfFile[h].memo;
  tf::seam::failAt(tf::seam::kClose, 1);
  EXPECT_EQ(TFDCLOSE(h), -1);
  EXPECT_EQ(TfErr, TFE_DCLOSE_MEMO);
  EXPECT_EQ(TfFile[m].kind, TF_KIND_FREE);
  EXPECT_FALSE(TfFile[h].flags & TF_FLAG_MEMOOPEN);
  tf::seam::reset();
  EXPECT_EQ(TFDCLOSE(h), 0);
}

TEST_F(Open, MemoCloseFailuresOfItsOwn) {
  TvarT fields[] = {{"notes", 'M', 10, 0}};
  ASSERT_EQ(TFDCREATE(S("m"), 1, fields), 0);
  HdlDbt m = TFMOPEN(S("m"));
  ASSERT_GT(m, 0);
  TfFile[m].nextblk = 3;
  tf::seam::failAt(tf::seam::kWrite, 1);
  EXPECT_EQ(TFMCLOSE(m), -1);
  EXPECT_EQ(TfErr, TFE_MCLOSE_WRITE);
  EXPECT_EQ(TfFile[m].kind, TF_KIND_MEMO);
  tf::seam::failAt(tf::seam::kClose, 1);
  EXPECT_EQ(TFMCLOSE(m), -1);
  EXPECT_EQ(TfErr, TFE_MCLOSE_CLOSE);
  EXPECT_EQ(TfFile[m].kind, TF_KIND_FREE);  // the descriptor is gone either way
  EXPECT_EQ(tf::getLE32s(readFile("m.DBT").data()), 3);
}

TEST_F(Open, MemoOpenFailures) {
  writeFile("short.DBT", Bytes{1, 0});
  EXPECT_EQ(TFMOPEN(S("short")), -1);
  EXPECT_EQ(TfErr, TFE_MOPEN_READ);
  EXPECT_EQ(TFMOPEN(S("missing")), -1);
  EXPECT_EQ(TfErr, TFE_MOPEN_OPEN);
  std::string longName(TF_NAME_MAX, 'n');
  EXPECT_EQ(TFMOPEN(longName.data()), -1);
  EXPECT_EQ(TfErr, TFE_MOPEN_OPEN);
  EXPECT_EQ(TFMCREATE(longName.data()), -1);
  EXPECT_EQ(TfErr, TFE_MCREATE_CREATE);
  EXPECT_EQ(TFMCLOSE(0), -1);
  EXPECT_EQ(TfErr, TFE_MCLOSE_CLOSE);
}

}  // namespace
}  // namespace table_test
