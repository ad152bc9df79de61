// One writer at a time: every writing command takes the lock of the
// directory that renovo takes, and is refused, changing nothing, while
// another process holds it; two imports started together never lose a
// row: each either appends all of its rows or is refused.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>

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

// Starts dbftool with `args`, its output into `out` and `err`.
pid_t start(const std::vector<std::string> &args, const std::string &out, const std::string &err) {
  pid_t pid = fork();
  if (pid != 0) return pid;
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

}  // namespace
}  // namespace tool_test
