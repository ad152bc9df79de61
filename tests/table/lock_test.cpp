// The table lock: each change of a table open for writing runs under the
// exclusive whole-file lock, counts the records another writer appended
// before it appends, and waits a bounded time for another holder; the lock
// is the one Perl XBase's lockex and locksh take, so a Perl XBase program
// and this library keep each other out.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/table/fixture.h"

namespace table_test {
namespace {

class Lock : public C4TableTest {};

// Two handles of the same table, as two writers hold them: an append of
// one is counted by the other, and a record never lands on another's.
TEST_F(Lock, AnAppendCountsWhatAnotherWriterAppended) {
  table(0, {live("one")}).write("t.DBF");
  HdlDbf a = TFDOPEN(S("t"));
  HdlDbf b = TFDOPEN(S("t"));
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  std::memcpy(TfFile[a].recbuf, " aaaa", 5);
  ASSERT_EQ(TFDNEWREC(a), 2);
  // The change of `a` lasts until its record is written: `b` waits for it,
  // and gives up after TfLockWait.
  TfLockWait = 50;
  EXPECT_EQ(TFDNEWREC(b), -1);
  EXPECT_EQ(TfErr, TFE_DLOCK_BUSY);
  ASSERT_EQ(TFDWRITE(a, 2, nullptr), 0);
  std::memcpy(TfFile[b].recbuf, " bbbb", 5);
  ASSERT_EQ(TFDNEWREC(b), 3);
  ASSERT_EQ(TFDWRITE(b, 3, nullptr), 0);
  ASSERT_EQ(TFDCLOSE(a), 0);
  ASSERT_EQ(TFDCLOSE(b), 0);
  Bytes file = readFile("t.DBF");
  EXPECT_EQ(tf::getLE32s(file.data() + layout::kHdrRecCount), 3);
  EXPECT_EQ(record(file, 2), live("aaaa"));
  EXPECT_EQ(record(file, 3), live("bbbb"));
}

// Two writers releasing records of the same table: each release reads the
// chain's head under the lock, so the chain holds both records and hands
// them out again, the later release first.  A recall of a record that
// another writer has put on the chain is refused.
TEST_F(Lock, ReleasesOfTwoWritersKeepOneChain) {
  table(0, {live("one"), live("two"), live("thr")}).write("t.DBF");
  HdlDbf a = TFDOPEN(S("t"));
  HdlDbf b = TFDOPEN(S("t"));
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  ASSERT_EQ(TFDRELEASE(a, 1), 0);
  ASSERT_EQ(TFDRELEASE(b, 2), 0);
  EXPECT_EQ(TFDRECALL(a, 2), -1);
  EXPECT_EQ(TfErr, TFE_DRECALL_CHAIN);
  ASSERT_EQ(TFDCLOSE(a), 0);
  ASSERT_EQ(TFDCLOSE(b), 0);
  Bytes file = readFile("t.DBF");
  EXPECT_EQ(tf::getLE32s(file.data() + layout::kHdrDelChain), 2);
  EXPECT_EQ(record(file, 2), deleted(1));
  EXPECT_EQ(record(file, 1), deleted(0));
  HdlDbf h = TFDOPEN(S("t"));
  EXPECT_EQ(TFDNEWREC(h), 2);
  ASSERT_EQ(TFDWRITE(h, 2, nullptr), 0);
  EXPECT_EQ(TFDNEWREC(h), 1);
  ASSERT_EQ(TFDWRITE(h, 1, nullptr), 0);
  EXPECT_EQ(TFDNEWREC(h), 4);
  ASSERT_EQ(TFDWRITE(h, 4, nullptr), 0);
  ASSERT_EQ(TFDCLOSE(h), 0);
}

// A failed write of an appended record leaves the count as it was: the
// header never counts a record the file does not hold.
TEST_F(Lock, ARecordIsCountedOnlyOnceWritten) {
  table(0, {live("one")}).write("t.DBF");
  const Bytes before = readFile("t.DBF");
  HdlDbf h = TFDOPEN(S("t"));
  ASSERT_EQ(TFDNEWREC(h), 2);
  tf::seam::failAt(tf::seam::kWrite, 1);
  EXPECT_EQ(TFDWRITE(h, 2, nullptr), -1);
  tf::seam::reset();
  EXPECT_EQ(TFDSIZE(h), 1);
  ASSERT_EQ(TFDCLOSE(h), 0);
  EXPECT_EQ(readFile("t.DBF"), before);
}

// A Perl XBase program run beside the test: it opens the table, takes the
// lock named by `how` (lockex or locksh), says "held" and keeps the lock
// until its input ends.
struct PerlHolder {
  pid_t pid = -1;
  int toPerl = -1, fromPerl = -1;
  PerlHolder(const char *table, const char *how) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) std::abort();
    pid = fork();
    if (pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      std::string script = std::string("use XBase; $| = 1; my $t = XBase->new(\"") + table +
                           "\") or die XBase->errstr; $t->" + how +
                           " or die \"no lock\"; print \"held\\n\"; <STDIN>; $t->unlock; "
                           "print \"done\\n\";";
      execl("/usr/bin/perl", "perl", "-e", script.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    toPerl = in[1];
    fromPerl = out[0];
  }
  // The next line from Perl within `ms` milliseconds, or "".
  std::string line(int ms) {
    std::string got;
    pollfd p{fromPerl, POLLIN, 0};
    char c;
    while (poll(&p, 1, ms) == 1 && read(fromPerl, &c, 1) == 1 && c != '\n') got += c;
    return got;
  }
  void release() {
    if (toPerl >= 0) close(toPerl);
    toPerl = -1;
  }
  ~PerlHolder() {
    release();
    int st;
    waitpid(pid, &st, 0);
    close(fromPerl);
  }
};

TEST_F(Lock, PerlXBaseAndThisLibraryKeepEachOtherOut) {
  table(0, {live("one")}).write("t.DBF");
  {
    // Perl holds lockex: a change here waits, then fails; a reader that
    // takes no lock is not held up.
    PerlHolder perl("t.DBF", "lockex");
    ASSERT_EQ(perl.line(10000), "held") << "Perl XBase (libdbd-xbase-perl) must be installed";
    HdlDbf h = TFDOPEN(S("t"));
    ASSERT_GT(h, 0);
    TfLockWait = 100;
    EXPECT_EQ(TFDNEWREC(h), -1);
    EXPECT_EQ(TfErr, TFE_DLOCK_BUSY);
    EXPECT_EQ(TFDLOCK(h, TF_LOCK_SHARED), -1);
    EXPECT_EQ(TFDREAD(h, 1, nullptr), 0);
    perl.release();
    EXPECT_EQ(perl.line(10000), "done");
    TfLockWait = 10000;
    EXPECT_EQ(TFDNEWREC(h), 2);
    ASSERT_EQ(TFDWRITE(h, 2, nullptr), 0);
    ASSERT_EQ(TFDCLOSE(h), 0);
  }
  {
    // Perl holds locksh: another shared lock is granted, a change is not.
    PerlHolder perl("t.DBF", "locksh");
    ASSERT_EQ(perl.line(10000), "held");
    HdlDbf h = TFDOPEN(S("t"));
    TfLockWait = 100;
    EXPECT_EQ(TFDLOCK(h, TF_LOCK_SHARED), 0);
    EXPECT_EQ(TFDLOCK(h, TF_LOCK_NONE), 0);
    EXPECT_EQ(TFDNEWREC(h), -1);
    EXPECT_EQ(TfErr, TFE_DLOCK_BUSY);
    ASSERT_EQ(TFDCLOSE(h), 0);
  }
  {
    // This library holds the exclusive lock: Perl's lockex waits until it
    // is let go.
    HdlDbf h = TFDOPEN(S("t"));
    ASSERT_EQ(TFDLOCK(h, TF_LOCK_EXCLUSIVE), 0);
    PerlHolder perl("t.DBF", "lockex");
    EXPECT_EQ(perl.line(300), "");
    ASSERT_EQ(TFDLOCK(h, TF_LOCK_NONE), 0);
    EXPECT_EQ(perl.line(10000), "held");
    ASSERT_EQ(TFDCLOSE(h), 0);
  }
  EXPECT_EQ(tf::getLE32s(readFile("t.DBF").data() + layout::kHdrRecCount), 2);
}

}  // namespace
}  // namespace table_test
