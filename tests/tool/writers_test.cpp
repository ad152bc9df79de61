// One writer at a time: every writing command takes the lock of the
// directory that renovo takes, and is refused, changing nothing, while
// another process holds it; two imports started together never lose a
// row: each either appends all of its rows or is refused.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <filesystem>
#include <set>

#include "filelib/core/seam.h"
#include "tests/tool/tool_fixture.h"

namespace tool_test {
namespace {

using testing_support::readFile;

class WritersTest : public ToolTest {};

TEST_F(WritersTest, EveryWritingCommandIsRefusedWhileTheDirectoryIsLocked) {
  bigTable();
  {
    std::ofstream out("rows.csv", std::ios::binary);
    out << "n,key\r\n1,new\r\n";
  }
  const std::vector<std::vector<std::string>> kCommands = {
      {"pack", "big.dbf", "big.ndx"},
      {"reindex", "big.ndx", "big.dbf"},
      {"import", "big.dbf", "rows.csv", "--index", "big.ndx"},
      {"create", "new.dbf", "--field", "a,C,3"},
      {"salvage", "big.dbf", "copy.dbf"},
  };
  const std::set<std::string> names = testing_support::namesHere();
  const Bytes table = readFile("big.dbf"), index = readFile("big.ndx");
  HdlT lock = TFLLOCKDIR(const_cast<StrP>("big.dbf"));  // as renovo holds it
  ASSERT_GE(lock, 0);
  for (const auto &args : kCommands) {
    SCOPED_TRACE(args[0]);
    Outcome o = dbftool(args);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("another program holds the lock of this directory"), std::string::npos)
        << o.err;
    EXPECT_EQ(testing_support::namesHere(), names);
    EXPECT_EQ(readFile("big.dbf"), table);
    EXPECT_EQ(readFile("big.ndx"), index);
  }
  TFLCLOSE(lock);
  Outcome o = dbftool({"import", "big.dbf", "rows.csv", "--index", "big.ndx"});
  EXPECT_EQ(o.status, 0) << o.err;
}

// Starts dbftool with `args`, its output into `out` and `err`; with
// `sizeLimit`, files may not grow beyond that many bytes (ulimit -f), as a
// full disk stops them.
pid_t start(const std::vector<std::string> &args, const std::string &out, const std::string &err,
            rlim_t sizeLimit = RLIM_INFINITY) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  rlimit limit{sizeLimit, sizeLimit};
  setrlimit(RLIMIT_FSIZE, &limit);
  int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(o, 1);
  dup2(e, 2);
  std::vector<std::string> all = {DBFTOOL_BIN};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

// Runs dbftool with `args` under a file size limit of `sizeLimit` bytes
// and waits for it: its exit status (-1 when a signal ended it) and its
// standard error, kept in "limited.err".
Outcome runLimited(const std::vector<std::string> &args, rlim_t sizeLimit) {
  pid_t pid = start(args, "limited.out", "limited.err", sizeLimit);
  int st = 0;
  waitpid(pid, &st, 0);
  const Bytes err = readFile("limited.err");
  Outcome o;
  o.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  o.err.assign(err.begin(), err.end());
  std::remove("limited.out");
  std::remove("limited.err");
  return o;
}

TEST_F(WritersTest, TwoImportsAtOnceLoseNoAcknowledgedRow) {
  bigTable();
  for (int side : {0, 1}) {
    std::ofstream out("rows" + std::to_string(side) + ".csv", std::ios::binary);
    out << "n,key\r\n";
    for (int i = 0; i < 2000; ++i) out << i << ",side" << side << "-" << i << "\r\n";
  }
  long expected = 400;
  for (int run = 0; run < 4; ++run) {
    SCOPED_TRACE(run);
    pid_t a = start({"import", "big.dbf", "rows0.csv", "--index", "big.ntx"}, "a.out", "a.err");
    pid_t b = start({"import", "big.dbf", "rows1.csv", "--index", "big.ntx"}, "b.out", "b.err");
    int sa = 0, sb = 0;
    waitpid(a, &sa, 0);
    waitpid(b, &sb, 0);
    for (int st : {sa, sb}) {
      ASSERT_TRUE(WIFEXITED(st));
      if (WEXITSTATUS(st) == 0) expected += 2000;
    }
    EXPECT_TRUE(WEXITSTATUS(sa) == 0 || WEXITSTATUS(sb) == 0);
    HdlDbf t = TFDOPEN(const_cast<StrP>("big.dbf"));
    ASSERT_GT(t, 0);
    EXPECT_EQ(TFDSIZE(t), expected);
    TFDCLOSE(t);
    Outcome c = dbftool({"check", "big.dbf", "big.ntx", "--table", "big.dbf"});
    EXPECT_EQ(c.status, 0) << c.out << c.err;
  }
}

// A write that fails part way through an import (the file cannot grow)
// leaves the table and its index as they were, byte for byte, and says so.
TEST_F(WritersTest, AFailedImportPutsTheTableAndItsIndexBack) {
  bigTable();
  {
    std::ofstream out("rows.csv", std::ios::binary);
    out << "n,key\r\n";
    for (int i = 0; i < 3000; ++i) out << i << ",row-" << i << "\r\n";
  }
  const Bytes table = readFile("big.dbf"), index = readFile("big.ntx");
  rlim_t limit = std::max(table.size(), index.size()) + 4096;
  Outcome o = runLimited({"import", "big.dbf", "rows.csv", "--index", "big.ntx"}, limit);
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("as they were before: nothing was imported"), std::string::npos) << o.err;
  EXPECT_EQ(readFile("big.dbf"), table);
  EXPECT_EQ(readFile("big.ntx"), index);
}

// A FIFO under a name a command opens is refused at once, named, and
// never waited on (a FIFO without a writer would block an open for ever).
TEST_F(WritersTest, AFifoUnderANameIsRefusedWithoutWaiting) {
  bigTable();
  ASSERT_EQ(::mkfifo("fifo.dbf", 0600), 0);
  ASSERT_EQ(::mkfifo("fifo.ndx", 0600), 0);
  const std::vector<std::vector<std::string>> kCommands = {
      {"pack", "fifo.dbf"},
      {"check", "fifo.dbf"},
      {"reindex", "fifo.ndx", "big.dbf"},
      {"reindex", "big.ndx", "fifo.dbf"},
      {"info", "fifo.ndx"},
  };
  for (const auto &args : kCommands) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    Outcome o = dbftool(args);  // a hang here is the fault
    EXPECT_NE(o.status, 0);
    EXPECT_NE(o.err.find("fifo."), std::string::npos) << o.err;
  }
}

// Run by root on the files of another user, pack and reindex leave the
// files with the owner and group they had, so that the door's user can
// still open its own table.
TEST_F(WritersTest, PackAndReindexKeepTheOwnerOfWhatTheyReplace) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  bigTable();
  for (const char *f : {"big.dbf", "big.ndx", "big.ntx"}) ASSERT_EQ(::chown(f, 65534, 65534), 0);
  ASSERT_EQ(dbftool({"pack", "big.dbf", "big.ndx"}).status, 0);
  ASSERT_EQ(dbftool({"reindex", "big.ntx", "big.dbf"}).status, 0);
  for (const char *f : {"big.dbf", "big.ndx", "big.ntx"}) {
    struct stat st;
    ASSERT_EQ(::stat(f, &st), 0);
    EXPECT_EQ(st.st_uid, 65534u) << f;
    EXPECT_EQ(st.st_gid, 65534u) << f;
  }
}

// A process that may not give files away leaves the packed table its own,
// and says so with the command that gives it back.
TEST_F(WritersTest, PackAsAnotherUserSaysWhoseTheTableNowIs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run dbftool as another user";
  bigTable();
  ASSERT_EQ(::chmod(".", 0777), 0);
  ASSERT_EQ(::chmod("big.dbf", 0666), 0);
  // The build tree may lie in a directory only root may enter (a clone in
  // a private temporary directory): the other user runs a copy from here.
  std::filesystem::copy_file(DBFTOOL_BIN, "dbftool");
  ASSERT_EQ(::chmod("dbftool", 0755), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(open("p.err", O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(126);
    execl("./dbftool", "dbftool", "pack", "big.dbf", static_cast<char *>(nullptr));
    _exit(127);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  struct stat after;
  ASSERT_EQ(::stat("big.dbf", &after), 0);
  EXPECT_EQ(after.st_uid, 65534u);
  EXPECT_EQ(after.st_mode & 07777, 0666u);
  const Bytes err = readFile("p.err");
  EXPECT_NE(std::string(err.begin(), err.end()).find("big.dbf now belongs to user 65534"),
            std::string::npos);
}

// SIGINT, SIGTERM or SIGHUP at any moment of a pack or a rebuild: the
// command ends by the signal, its temporary files are gone, and the names
// hold the old files or the new ones.
TEST_F(WritersTest, AnInterruptedPackOrRebuildLeavesNoTemporaryFile) {
  toolSettings();
  TvarT fields[] = {{"KEY", 'C', 20, 0}};
  ASSERT_EQ(TFDCREATE(const_cast<StrP>("s.dbf"), 1, fields), 0);
  HdlDbf t = TFDOPEN(const_cast<StrP>("s.dbf"));
  ASSERT_EQ(TFDLOCK(t, TF_LOCK_EXCLUSIVE), 0);
  for (int i = 0; i < 60000; ++i) {
    RNum r = TFDNEWREC(t);
    std::snprintf(TfFile[t].recbuf + 1, 21, "key%017d", (i * 7919) % 60000);
    TfFile[t].recbuf[0] = i % 5 == 0 ? '*' : ' ';
    ASSERT_EQ(TFDWRITE(t, r, nullptr), 0);
  }
  ASSERT_EQ(TFIREINDEXAS(const_cast<StrP>("s.ndx"), t, 0, 20, 'C', 1, const_cast<StrP>("KEY")), 0);
  ASSERT_EQ(TFDCLOSE(t), 0);
  const std::set<std::string> names = testing_support::namesHere();
  const Bytes table = readFile("s.dbf"), index = readFile("s.ndx");
  int seen = 0;
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    testing_support::writeFile("s.dbf", table);
    testing_support::writeFile("s.ndx", index);
    const int sig = (int[]){SIGINT, SIGTERM, SIGHUP}[i % 3];
    std::vector<std::string> args = i % 2 == 0
                                        ? std::vector<std::string>{"pack", "s.dbf", "s.ndx"}
                                        : std::vector<std::string>{"reindex", "s.ndx", "s.dbf"};
    pid_t pid = start(args, "r.out", "r.err");
    usleep(static_cast<useconds_t>(2000 + i * 4000));
    kill(pid, sig);
    int st = 0;
    waitpid(pid, &st, 0);
    if (WIFSIGNALED(st)) {
      ++seen;
      EXPECT_EQ(WTERMSIG(st), sig);
    }
    std::set<std::string> now = testing_support::namesHere();
    now.erase("r.out");
    now.erase("r.err");
    EXPECT_EQ(now, names);
    Outcome c = dbftool({"check", "s.dbf", "s.ndx", "--table", "s.dbf"});
    EXPECT_EQ(c.status, 0) << c.out << c.err;
  }
  EXPECT_GT(seen, 0);
}

// A pack that runs out of room says why, in the system's words and with
// the file, and leaves the table and its index as they were.
TEST_F(WritersTest, APackThatRunsOutOfRoomNamesTheCause) {
  bigTable();
  const std::set<std::string> names = testing_support::namesHere();
  const Bytes table = readFile("big.dbf"), index = readFile("big.ndx");
  Outcome o = runLimited({"pack", "big.dbf", "big.ndx"}, 4096);
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("cause: File too large (big.dbf.pack"), std::string::npos) << o.err;
  EXPECT_EQ(testing_support::namesHere(), names);
  EXPECT_EQ(readFile("big.dbf"), table);
  EXPECT_EQ(readFile("big.ndx"), index);
}

// What an import killed after writing records but before counting them
// leaves: check says so and names trim, which makes the table whole and
// as it was before the import.
TEST_F(WritersTest, RecordsAfterTheCountAreTrimmedAway) {
  bigTable();
  const Bytes table = readFile("big.dbf");
  Bytes longer = table;
  longer.insert(longer.end(), 47 * 2 + 5, ' ');  // two records and a piece
  testing_support::writeFile("big.dbf", longer);
  Outcome c = dbftool({"check", "big.dbf"});
  EXPECT_EQ(c.status, 1);
  EXPECT_NE(c.out.find("`dbftool trim big.dbf` removes them"), std::string::npos) << c.out;
  Outcome t = dbftool({"trim", "big.dbf"});
  EXPECT_EQ(t.status, 0) << t.err;
  EXPECT_EQ(readFile("big.dbf"), table);
  EXPECT_EQ(dbftool({"check", "big.dbf", "big.ndx", "--table", "big.dbf"}).status, 0);
  EXPECT_EQ(dbftool({"trim", "big.dbf"}).status, 0);
  EXPECT_EQ(readFile("big.dbf"), table);
}

// kill -9 at any moment of an import: the table reads as before (its
// count unchanged) or with every row; what check then reports is repaired
// by the commands it names (trim, reindex), back to the table as it was.
TEST_F(WritersTest, AKilledImportLeavesTheTableAsBeforeOrComplete) {
  bigTable();
  {
    std::ofstream out("rows.csv", std::ios::binary);
    out << "n,key\r\n";
    for (int i = 0; i < 20000; ++i) out << i << ",row-" << i << "\r\n";
  }
  const Bytes table = readFile("big.dbf"), index = readFile("big.ntx");
  int before = 0, complete = 0;
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    testing_support::writeFile("big.dbf", table);
    testing_support::writeFile("big.ntx", index);
    pid_t pid = start({"import", "big.dbf", "rows.csv", "--index", "big.ntx"}, "k.out", "k.err");
    usleep(static_cast<useconds_t>(5000 + i * 15000));
    kill(pid, SIGKILL);
    int st = 0;
    waitpid(pid, &st, 0);
    HdlDbf t = TFDOPEN(const_cast<StrP>("big.dbf"));
    ASSERT_GT(t, 0);
    RNum count = TFDSIZE(t);
    TFDCLOSE(t);
    ASSERT_TRUE(count == 400 || count == 20400) << count;
    if (count == 20400) {
      ++complete;
      EXPECT_EQ(dbftool({"check", "big.dbf", "big.ntx", "--table", "big.dbf"}).status, 0);
      continue;
    }
    ++before;
    if (dbftool({"check", "big.dbf"}).status != 0) {
      EXPECT_EQ(dbftool({"trim", "big.dbf"}).status, 0);
    }
    EXPECT_EQ(readFile("big.dbf"), table);
    EXPECT_EQ(dbftool({"reindex", "big.ntx", "big.dbf"}).status, 0);
    EXPECT_EQ(dbftool({"check", "big.dbf", "big.ntx", "--table", "big.dbf"}).status, 0);
  }
  EXPECT_GT(before, 0);
}

}  // namespace
}  // namespace tool_test

namespace tool_test {
namespace {

// A pack ended (as kill -9 would end it) after the table's rename and
// before its index's: check names the command that finishes the renames,
// that command does, and the set is the one an uninterrupted pack makes.
TEST_F(WritersTest, CheckNamesThePackThatFinishesAStoppedOne) {
  bigTable();
  const Bytes table = readFile("big.dbf"), index = readFile("big.ndx");
  ASSERT_EQ(dbftool({"pack", "big.dbf", "big.ndx"}).status, 0);
  const Bytes packedTable = readFile("big.dbf"), packedIndex = readFile("big.ndx");
  testing_support::writeFile("big.dbf", table);
  testing_support::writeFile("big.ndx", index);
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // The record's rename, then the table's: the process ends before the
    // index's.
    static int swaps = 0;
    tf::seam::sys.exchange = [](const char *a, const char *b) {
      if (++swaps == 3) _exit(9);
      return tf::seam::kRealSys.exchange(a, b);
    };
    HdlDbf t = TFDOPEN(const_cast<StrP>("big.dbf"));
    ChrP names[] = {const_cast<ChrP>("big.ndx")};
    _exit(t > 0 && TFDPACKALL(t, 1, names) == 0 ? 0 : 3);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 9) << st;
  EXPECT_EQ(readFile("big.dbf"), packedTable);
  EXPECT_EQ(readFile("big.ndx"), index);
  Outcome c = dbftool({"check", "big.dbf", "big.ndx", "--table", "big.dbf"});
  EXPECT_EQ(c.status, 1);
  EXPECT_NE(c.out.find("big.dbf: pack: a pack was stopped among its renames (a kill or a power "
                       "loss): 1 of the files it replaces still hold the old set"),
            std::string::npos)
      << c.out;
  EXPECT_NE(c.out.find("`dbftool pack big.dbf` finishes the renames"), std::string::npos);
  Outcome p = dbftool({"pack", "big.dbf"});
  EXPECT_EQ(p.status, 0) << p.err;
  EXPECT_EQ(p.out,
            "big.dbf: finished the pack stopped among its renames (1 file moved into place); "
            "nothing else was done\n");
  EXPECT_EQ(readFile("big.dbf"), packedTable);
  EXPECT_EQ(readFile("big.ndx"), packedIndex);
  EXPECT_EQ(dbftool({"check", "big.dbf", "big.ndx", "--table", "big.dbf"}).status, 0);
}

}  // namespace
}  // namespace tool_test
