// Packing: the bytes of a packed table, the handle afterwards, what the
// temporary file may and may not do (never write through a name someone
// else made, never stay behind), and every failing call of TFDPACK: before
// the rename the old table is untouched and the handle works on it; after
// it the packed table is complete and the code says what the handle is.
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "tests/table/fixture.h"

namespace table_test {
namespace {

namespace fs = std::filesystem;

class Pack : public C4TableTest {
 protected:
  // Records 2 and 5 marked deleted, 3 and 6 on the chain (6 -> 3 -> 0).
  static TableImage mixed() {
    return table(6, {live("one"), marked("two"), deleted(0), live("four"), marked("five"),
                     deleted(3), live("sev")});
  }
  static std::string marked(const char *text) {
    std::string r = live(text);
    r[0] = '*';
    return r;
  }
};

TEST_F(Pack, LiveRecordsKeepTheirOrder) {
  TableImage t = mixed();
  t.write("p.DBF");
  ::chmod("p.DBF", 0640);
  HdlDbf h = TFDOPEN(S("p"));
  ASSERT_GT(h, 0);
  ASSERT_EQ(TFDPACK(h), 0);
  EXPECT_EQ(TFDSIZE(h), 3);
  EXPECT_EQ(TfFile[h].trackrecs, 3);
  EXPECT_EQ(TfFile[h].delchain, 0);
  EXPECT_EQ(TfFile[h].currec, 0);
  EXPECT_EQ(testing_support::namesHere(), std::set<std::string>{"p.DBF"});
  struct stat st {};
  ASSERT_EQ(::stat("p.DBF", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // The header as a write-back leaves it, then the live records.
  TableImage want = table(0, {live("one"), live("four"), live("sev")});
  Bytes got = readFile("p.DBF");
  Bytes expect = want.bytes();
  ASSERT_EQ(got.size(), expect.size());
  EXPECT_EQ(Bytes(got.begin() + 1, got.begin() + 4), utcToday());
  std::copy(got.begin() + 1, got.begin() + 4, expect.begin() + 1);
  EXPECT_EQ(got, expect);

  // The handle works on the packed table: reads, appends, a new pack.
  char rec[5];
  ASSERT_EQ(TFDREAD(h, 2, rec), 0);
  EXPECT_EQ(std::string(rec, 4), "four");
  EXPECT_EQ(TFDNEWREC(h), 4);
  ASSERT_EQ(TFDWRITE(h, 4, nullptr), 0);
  ASSERT_EQ(TFDDELETE(h, 1), 0);
  ASSERT_EQ(TFDPACK(h), 0);
  EXPECT_EQ(TFDSIZE(h), 3);
  ASSERT_EQ(TFDCLOSE(h), 0);
  EXPECT_EQ(record(readFile("p.DBF"), 1), live("four"));
  EXPECT_EQ(tf::getLE32s(readFile("p.DBF").data() + layout::kHdrRecCount), 3);
}

// Without the header extension no extension is written; an end-of-file
// byte after the records stays after them; numbers handed out and never
// written are not carried over; a table with nothing live packs to none.
TEST_F(Pack, TablesOfOtherShapes) {
  TableImage t = table(0, {live("a"), marked("b"), live("c")});
  t.extension = false;
  Bytes b = t.bytes();
  b.push_back(0x1A);
  writeFile("p.DBF", b);
  HdlDbf h = TFDOPEN(S("p"));
  ASSERT_EQ(TFDNEWREC(h), 4);  // never written
  ASSERT_EQ(TFDPACK(h), 0);
  EXPECT_EQ(TFDSIZE(h), 2);
  ASSERT_EQ(TFDCLOSE(h), 0);
  Bytes got = readFile("p.DBF");
  ASSERT_EQ(got.size(), 65u + 2 * 5 + 1);
  EXPECT_EQ(got[layout::kHdrMarkT], 0);
  EXPECT_EQ(tf::getLE32s(got.data() + layout::kHdrDelChain), 0);
  EXPECT_EQ(tf::getLE32s(got.data() + layout::kHdrRecCount), 2);
  EXPECT_EQ(record(got, 2), live("c"));
  EXPECT_EQ(got.back(), 0x1A);

  table(1, {deleted(0), marked("x")}).write("e.DBF");
  h = TFDOPEN(S("e"));
  ASSERT_EQ(TFDPACK(h), 0);
  EXPECT_EQ(TFDSIZE(h), 0);
  EXPECT_EQ(TFDNEWREC(h), 1);
  ASSERT_EQ(TFDCLOSE(h), 0);
}

// Memo blocks stay where they are and the records kept still name them.
TEST_F(Pack, MemoFileIsLeftAlone) {
  TvarT fields[] = {{"NAME", 'C', 8, 0}, {"NOTES", 'M', 10, 0}};
  ASSERT_EQ(TFDCREATE(S("m"), 2, fields), 0);
  TfForceBufs = 0;
  HdlDbf h = TFDOPEN(S("m"));
  for (const char *text : {"first", "second", "third"}) {
    ASSERT_EQ(TFDBLANK(h), 0);
    ASSERT_EQ(TFDPUTFLD(h, "NAME", text), 0);
    ASSERT_EQ(TFDPUTMEMO(h, "NOTES", text, static_cast<LngT>(std::strlen(text))), 0);
    ASSERT_EQ(TFDWRITE(h, TFDNEWREC(h), nullptr), 0);
  }
  ASSERT_EQ(TFDRELEASE(h, 1), 0);
  ASSERT_EQ(TFDCLOSE(h), 0);
  Bytes memo = readFile("m.DBT");
  h = TFDOPEN(S("m"));
  ASSERT_EQ(TFDPACK(h), 0);
  ASSERT_EQ(TFDREAD(h, 2, nullptr), 0);
  char buf[16];
  EXPECT_EQ(TFDGETMEMO(h, "NOTES", buf, sizeof buf), 5);
  EXPECT_STREQ(buf, "third");
  ASSERT_EQ(TFDCLOSE(h), 0);
  EXPECT_EQ(readFile("m.DBT"), memo);
}

// A name that someone else made where the temporary file would go (here a
// link to another file) is never written through: the pack takes another
// name, and the other file is untouched.
TEST_F(Pack, TemporaryNamesOfOthersAreNotUsed) {
  mixed().write("p.DBF");
  writeFile("victim", Bytes{'v'});
  std::string squat = "p.DBF.pack" + std::to_string(getpid()) + "-0";
  ASSERT_EQ(::symlink("victim", squat.c_str()), 0);
  HdlDbf h = TFDOPEN(S("p"));
  ASSERT_EQ(TFDPACK(h), 0);
  ASSERT_EQ(TFDCLOSE(h), 0);
  EXPECT_EQ(readFile("victim"), Bytes{'v'});
  EXPECT_EQ(testing_support::namesHere(), (std::set<std::string>{"p.DBF", "victim", squat}));
  EXPECT_EQ(tf::getLE32s(readFile("p.DBF").data() + layout::kHdrRecCount), 3);

  EXPECT_EQ(TFDPACK(0), -1);
  EXPECT_EQ(TfErr, TFE_DPACK_HANDLE);
}

// A table cut by another program while it is packed is no reason to make
// up blank records: the pack fails and the table stays as it was found.
TEST_F(Pack, ATableCutWhilePackedFailsTheRead) {
  struct Cutter {
    static ssize_t pread(int fd, void *buf, size_t count, off_t offset) {
      if (offset >= 65 && ::ftruncate(fd, 65 + 5) != 0) return -1;
      return tf::seam::kRealSys.pread(fd, buf, count, offset);
    }
  };
  mixed().write("p.DBF");
  HdlDbf h = TFDOPEN(S("p"));
  ASSERT_GT(h, 0);
  tf::seam::sys.pread = Cutter::pread;
  EXPECT_EQ(TFDPACK(h), -1);
  tf::seam::sys = tf::seam::kRealSys;
  EXPECT_EQ(TfErr, TFE_DPACK_SHORT);
  EXPECT_EQ(readFile("p.DBF").size(), 65u + 5);
  EXPECT_EQ(testing_support::namesHere(), std::set<std::string>{"p.DBF"});
  TFDCLOSE(h);
}

// Each system call and allocation of TFDPACK fails in turn.  The table has
// a memo file, which no failure changes.
TEST_F(Pack, EveryFailingCall) {
  TableImage t = mixed();
  t.version = layout::kVersionMemo;
  t.write("p.DBF");
  const Bytes old = t.bytes();
  Bytes memo(1024, 0);
  tf::putLE32s(memo.data(), 2);
  std::memcpy(memo.data() + 512, "text\x1A\x1A", 6);
  writeFile("p.DBT", memo);
  HdlDbf h = TFDOPEN(S("p"));
  ASSERT_GT(h, 0);
  Bytes packed;
  bool failed = true;
  for (unsigned long n = 1; failed; ++n) {
    SCOPED_TRACE(n);
    ASSERT_LT(n, 100u);
    tf::seam::reset();
    tf::seam::failAnyAt(n);
    TfErr = 0;
    IntT rc = TFDPACK(h);
    failed = tf::seam::fired();
    tf::seam::reset();
    if (!failed) {
      EXPECT_EQ(rc, 0);
      break;
    }
    EXPECT_EQ(testing_support::namesHere(), (std::set<std::string>{"p.DBF", "p.DBT"}));
    EXPECT_EQ(readFile("p.DBT"), memo);
    if (rc == 0) {
      // Only the close of the old file's descriptor, which has no effect.
      EXPECT_EQ(TFDSIZE(h), 3);
    } else if (TfErr >= TFE_DPACK_NAME && TfErr <= TFE_DPACK_RENAME) {
      // Before the rename: the old table, and a handle that works on it.
      EXPECT_EQ(readFile("p.DBF"), old);
      EXPECT_EQ(TFDSIZE(h), 7);
      EXPECT_EQ(TFDREAD(h, 3, nullptr), 1);
      continue;
    } else if (TfErr == TFE_DPACK_SYNCDIR) {
      EXPECT_EQ(TFDSIZE(h), 3);
      EXPECT_EQ(TFDREAD(h, 3, nullptr), 0);
    } else {
      EXPECT_EQ(TfErr, TFE_DPACK_REOPEN);
      EXPECT_EQ(TfFile[h].kind, TF_KIND_FREE);
      EXPECT_EQ(TFDSIZE(h), -1);
    }
    // After the rename: the packed table, complete.
    Bytes now = readFile("p.DBF");
    EXPECT_EQ(now.size(), 65u + 3 * 5);
    EXPECT_EQ(tf::getLE32s(now.data() + layout::kHdrRecCount), 3);
    // Start again from the old table.
    if (TfFile[h].kind == TF_KIND_TABLE) {
      ASSERT_EQ(TFDCLOSE(h), 0);
    }
    t.write("p.DBF");
    h = TFDOPEN(S("p"));
    ASSERT_GT(h, 0);
  }
  EXPECT_EQ(TFDSIZE(h), 3);
  ASSERT_EQ(TFDCLOSE(h), 0);
}

}  // namespace
}  // namespace table_test
