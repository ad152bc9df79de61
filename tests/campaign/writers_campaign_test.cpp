// writers_campaign_test.cpp - dbftool's writers against kills and against
// each other, on a table of 100,000 records with an NDX and an NTX index.
//
// Kills: `dbftool pack`, `reindex` and `import` are sent SIGKILL or SIGINT
// at random moments of their run.  Afterwards the names hold the whole old
// set or the whole new set, byte for byte: for a pack, the table and both
// indexes (or the record of its renames, which `check` reports naming
// `dbftool pack`, and which that command finishes into the new set); for a
// rebuild, the index; for an import, the table reads as before (its count,
// and byte for byte once `trim` has cut what check names) or with every
// row, and after the commands check names the table and its index agree.
// Never a packed table beside an old index, never a temporary file after
// SIGINT.
//
// Two writers: two imports at once, an import started during a pack and
// during a rebuild, at random offsets: every row of an import that said it
// appended them is in the table and in its index (check compares them), or
// that import was refused by the lock and changed nothing.
//
// The number of runs of each is kept small for `make test`; the variable
// FILELIB_CAMPAIGN_RUNS (or `make campaign`) asks for more.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "filelib/filelib.h"
#include "tests/support/scratch.h"
#include "tests/support/settings.h"
#include "tests/support/spawn.h"
#include "tests/campaign/campaign.h"

namespace campaign {
namespace {

using Bytes = std::vector<unsigned char>;
using testing_support::readFile;
using testing_support::writeFile;

constexpr long kRecords = 100000;
constexpr int kImportRows = 5000;

StrP S(const char *s) { return const_cast<StrP>(s); }

struct Ran {
  int status = -1;  // exit status, or -1 when a signal ended it
  int signal = 0;
  std::string out, err;
};

// Starts dbftool in the current directory, its output into `tag`.out and
// `tag`.err.
pid_t start(const std::vector<std::string> &args, const std::string &tag) {
  std::vector<std::string> all = {DBFTOOL_BIN};
  all.insert(all.end(), args.begin(), args.end());
  return testing_support::spawn(all, tag + ".out", tag + ".err");
}

Ran finish(pid_t pid, const std::string &tag) {
  int st = 0;
  waitpid(pid, &st, 0);
  Ran r;
  if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
  if (WIFSIGNALED(st)) r.signal = WTERMSIG(st);
  Bytes o = readFile(tag + ".out"), e = readFile(tag + ".err");
  r.out.assign(o.begin(), o.end());
  r.err.assign(e.begin(), e.end());
  std::remove((tag + ".out").c_str());
  std::remove((tag + ".err").c_str());
  return r;
}

Ran dbftool(const std::vector<std::string> &args) { return finish(start(args, "run"), "run"); }

// t.dbf (KEY C 20, N N 8) with kRecords records, every fifth deleted, and
// t.ndx and t.ntx on KEY; with `stale`, then 10 records more that the
// indexes do not have, so that a rebuild changes them.
void makeTable(bool stale) {
  TvarT fields[] = {{"KEY", 'C', 20, 0}, {"N", 'N', 8, 0}};
  ASSERT_EQ(TFDCREATE(S("t.dbf"), 2, fields), 0);
  HdlDbf t = TFDOPEN(S("t.dbf"));
  ASSERT_GT(t, 0);
  ASSERT_EQ(TFDLOCK(t, TF_LOCK_EXCLUSIVE), 0);
  auto add = [&](long i) {
    RNum r = TFDNEWREC(t);
    std::snprintf(TfFile[t].recbuf + 1, 29, "key%017ld%8ld", (i * 7919) % kRecords, i);
    TfFile[t].recbuf[0] = i % 5 == 0 ? '*' : ' ';
    return TFDWRITE(t, r, nullptr);
  };
  for (long i = 0; i < kRecords; ++i) ASSERT_EQ(add(i), 0);
  ASSERT_EQ(TFIREINDEXAS(S("t.ndx"), t, 0, 20, 'C', 1, S("KEY")), 0);
  ASSERT_EQ(TFIREINDEXAS(S("t.ntx"), t, 1, 20, 'C', 1, S("KEY")), 0);
  for (long i = kRecords; stale && i < kRecords + 10; ++i) ASSERT_EQ(add(i), 0);
  ASSERT_EQ(TFDCLOSE(t), 0);
}

struct Set {
  Bytes table, ndx, ntx;
  static Set here() { return {readFile("t.dbf"), readFile("t.ndx"), readFile("t.ntx")}; }
  void install() const {
    writeFile("t.dbf", table);
    writeFile("t.ndx", ndx);
    writeFile("t.ntx", ntx);
  }
  bool operator==(const Set &o) const = default;
};

void writeRows(const std::string &file, const std::string &tag) {
  std::ofstream out(file, std::ios::binary);
  out << "n,key\r\n";
  for (int i = 0; i < kImportRows; ++i) out << i << "," << tag << "-" << i << "\r\n";
}

class WritersCampaign : public testing::Test {
 protected:
  void SetUp() override {
    testing_support::initialSettings();
    TfForceExts = 0;
    TfForceBufs = 0;
    seed_ = std::random_device{}();
    std::printf("seed %u\n", seed_);
    random_.seed(seed_);
    makeTable(false);
    old_ = Set::here();
    names_ = testing_support::namesHere();
  }
  // The table with 10 records more than its indexes hold.
  void makeStale() {
    for (const char *n : {"t.dbf", "t.ndx", "t.ntx"}) std::remove(n);
    makeTable(true);
    old_ = Set::here();
  }
  void TearDown() override { testing_support::initialSettings(); }

  // How long an uninterrupted run of `args` takes, in microseconds, and
  // the set it leaves.
  long timed(const std::vector<std::string> &args, Set *after) {
    old_.install();
    auto began = std::chrono::steady_clock::now();
    Ran r = dbftool(args);
    long us = static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                    std::chrono::steady_clock::now() - began)
                                    .count());
    EXPECT_EQ(r.status, 0) << r.err;
    *after = Set::here();
    return us;
  }
  // Runs `args`, sends `sig` after a random moment within 1.2 times `us`
  // (every other time within the last third of the run, where the files
  // are put in place), waits.
  Ran killedAt(const std::vector<std::string> &args, long us, int sig, long *at) {
    bool late = std::uniform_int_distribution<int>(0, 1)(random_) == 1;
    *at = std::uniform_int_distribution<long>(late ? us * 2 / 3 : 0, us + us / 5)(random_);
    pid_t pid = start(args, "k");
    std::this_thread::sleep_for(std::chrono::microseconds(*at));
    kill(pid, sig);
    return finish(pid, "k");
  }
  // Names other than the set's and the output files.
  std::set<std::string> extraNames() const {
    std::set<std::string> extra;
    for (const std::string &n : testing_support::namesHere())
      if (names_.count(n) == 0) extra.insert(n);
    return extra;
  }
  void removeExtras() {
    for (const std::string &n : extraNames()) std::remove(n.c_str());
  }

  testing_support::ScratchDir dir_;
  unsigned seed_ = 0;
  std::mt19937 random_;
  Set old_;
  std::set<std::string> names_;
};

TEST_F(WritersCampaign, AKilledPackLeavesTheWholeOldSetOrTheWholeNewOne) {
  Set packed;
  const std::vector<std::string> args = {"pack", "t.dbf", "t.ndx", "t.ntx"};
  long us = timed(args, &packed);
  ASSERT_FALSE(packed == old_);
  std::printf("pack alone: %ld us\n", us);
  int olds = 0, news = 0, records = 0;
  const int runs = campaign::campaignRuns(12);
  for (int i = 0; i < runs; ++i) {
    old_.install();
    int sig = i % 3 == 2 ? SIGINT : SIGKILL;
    long at = 0;
    Ran r = killedAt(args, us, sig, &at);
    SCOPED_TRACE("seed " + std::to_string(seed_) + ", signal " + std::to_string(sig) + " at " +
                 std::to_string(at) + " us");
    std::set<std::string> extra = extraNames();
    if (extra.count("t.dbf.packing") == 1) {
      // Killed among the renames: check says so and names the command
      // that finishes them.
      ++records;
      EXPECT_EQ(sig, SIGKILL);
      Ran c = dbftool({"check", "t.dbf", "t.ndx", "t.ntx", "--table", "t.dbf"});
      EXPECT_EQ(c.status, 1);
      EXPECT_NE(c.out.find("`dbftool pack t.dbf` finishes the renames"), std::string::npos)
          << c.out;
      Ran p = dbftool({"pack", "t.dbf"});
      EXPECT_EQ(p.status, 0) << p.err;
      EXPECT_NE(p.out.find("finished the pack stopped among its renames"), std::string::npos);
      EXPECT_TRUE(Set::here() == packed);
    } else {
      Set s = Set::here();
      EXPECT_TRUE(s == old_ || s == packed);
      (s == old_ ? olds : news) += 1;
      if (r.status == 0) {
        EXPECT_TRUE(s == packed);
      }
    }
    if (sig == SIGINT) {
      // The handler removed every temporary file.
      EXPECT_EQ(extraNames(), std::set<std::string>{});
    }
    removeExtras();
    EXPECT_EQ(dbftool({"check", "t.dbf", "t.ndx", "t.ntx", "--table", "t.dbf"}).status, 0);
  }
  std::printf("%d runs: %d old sets, %d new sets, %d finished from the record\n", runs, olds, news,
              records);
}

TEST_F(WritersCampaign, AKilledRebuildLeavesTheOldIndexOrTheNewOne) {
  Set rebuilt;
  makeStale();
  const std::vector<std::string> args = {"reindex", "t.ntx", "t.dbf"};
  long us = timed(args, &rebuilt);
  ASSERT_NE(rebuilt.ntx, old_.ntx);
  std::printf("reindex alone: %ld us\n", us);
  int olds = 0, news = 0;
  const int runs = campaign::campaignRuns(8);
  for (int i = 0; i < runs; ++i) {
    old_.install();
    int sig = i % 2 == 1 ? SIGINT : SIGKILL;
    long at = 0;
    killedAt(args, us, sig, &at);
    SCOPED_TRACE("seed " + std::to_string(seed_) + ", signal " + std::to_string(sig) + " at " +
                 std::to_string(at) + " us");
    Set s = Set::here();
    EXPECT_EQ(s.table, old_.table);
    EXPECT_TRUE(s.ntx == old_.ntx || s.ntx == rebuilt.ntx);
    (s.ntx == old_.ntx ? olds : news) += 1;
    if (sig == SIGINT) {
      EXPECT_EQ(extraNames(), std::set<std::string>{});
    }
    removeExtras();
  }
  std::printf("%d runs: %d old indexes, %d new ones\n", runs, olds, news);
}

TEST_F(WritersCampaign, AKilledImportLeavesTheTableAsBeforeOrWithEveryRow) {
  writeRows("rows.csv", "row");
  names_.insert("rows.csv");
  Set imported;
  const std::vector<std::string> args = {"import", "t.dbf", "rows.csv", "--index", "t.ntx"};
  long us = timed(args, &imported);
  std::printf("import alone: %ld us\n", us);
  int before = 0, complete = 0;
  const int runs = campaign::campaignRuns(8);
  for (int i = 0; i < runs; ++i) {
    old_.install();
    int sig = i % 2 == 1 ? SIGINT : SIGKILL;
    long at = 0;
    killedAt(args, us, sig, &at);
    SCOPED_TRACE("seed " + std::to_string(seed_) + ", signal " + std::to_string(sig) + " at " +
                 std::to_string(at) + " us");
    HdlDbf t = TFDOPEN(S("t.dbf"));
    ASSERT_GT(t, 0);
    RNum count = TFDSIZE(t);
    TFDCLOSE(t);
    ASSERT_TRUE(count == kRecords || count == kRecords + kImportRows) << count;
    if (count != kRecords) {
      ++complete;
      EXPECT_TRUE(Set::here() == imported);
      continue;
    }
    ++before;
    // What check names (trim, then reindex) makes the set whole again.
    if (dbftool({"check", "t.dbf"}).status != 0) {
      EXPECT_EQ(dbftool({"trim", "t.dbf"}).status, 0);
    }
    EXPECT_EQ(readFile("t.dbf"), old_.table);
    if (dbftool({"check", "t.dbf", "t.ntx", "--table", "t.dbf"}).status != 0) {
      EXPECT_EQ(dbftool({"reindex", "t.ntx", "t.dbf"}).status, 0);
    }
    EXPECT_EQ(dbftool({"check", "t.dbf", "t.ntx", "--table", "t.dbf"}).status, 0);
    removeExtras();
  }
  std::printf("%d runs: %d as before, %d with every row\n", runs, before, complete);
}

// The keys of t.dbf's live records.
std::multiset<std::string> keysHere() {
  std::multiset<std::string> keys;
  HdlDbf t = TFDOPEN(S("t.dbf"));
  if (t <= 0) return keys;
  for (RNum r = 1, n = TFDSIZE(t); r <= n; ++r) {
    if (TFDREAD(t, r, nullptr) != 0) continue;
    keys.insert(std::string(TfFile[t].recbuf + 1, 20));
  }
  TFDCLOSE(t);
  return keys;
}

// A second writer started at a random offset into the first: what each
// reports is what the table and its index hold.
TEST_F(WritersCampaign, ASecondWriterAppendsEveryRowItAcknowledgesOrIsRefused) {
  writeRows("a.csv", "a");
  writeRows("b.csv", "b");
  names_.insert("a.csv");
  names_.insert("b.csv");
  struct Pair {
    const char *what;
    std::vector<std::string> first;
  } pairs[] = {
      {"import during import", {"import", "t.dbf", "a.csv", "--index", "t.ntx"}},
      {"import during pack", {"pack", "t.dbf", "t.ntx"}},
      {"import during reindex", {"reindex", "t.ntx", "t.dbf"}},
  };
  const std::vector<std::string> second = {"import", "t.dbf", "b.csv", "--index", "t.ntx"};
  const int runs = campaign::campaignRuns(4);
  int refused = 0, both = 0;
  for (const Pair &p : pairs) {
    Set after;
    long us = timed(p.first, &after);
    for (int i = 0; i < runs; ++i) {
      old_.install();
      long at = std::uniform_int_distribution<long>(0, us)(random_);
      SCOPED_TRACE(std::string(p.what) + ", seed " + std::to_string(seed_) + ", " +
                   std::to_string(at) + " us apart");
      pid_t a = start(p.first, "a");
      std::this_thread::sleep_for(std::chrono::microseconds(at));
      pid_t b = start(second, "b");
      Ran ra = finish(a, "a"), rb = finish(b, "b");
      for (const Ran *r : {&ra, &rb}) {
        EXPECT_TRUE(
            r->status == 0 ||
            (r->status == 1 &&
             r->err.find("another program holds the lock of this directory") != std::string::npos))
            << r->status << " " << r->err;
      }
      EXPECT_TRUE(ra.status == 0 || rb.status == 0);
      (ra.status == 0 && rb.status == 0 ? both : refused) += 1;
      std::multiset<std::string> keys = keysHere();
      long rows = 0;
      for (const std::string &k : keys) rows += k.rfind("a-", 0) == 0 || k.rfind("b-", 0) == 0;
      long expected = 0;
      if (p.first[0] == "import" && ra.status == 0) expected += kImportRows;
      if (rb.status == 0) expected += kImportRows;
      EXPECT_EQ(rows, expected);
      for (int side = 0; side < 2; ++side) {
        bool acknowledged = side == 0 ? p.first[0] == "import" && ra.status == 0 : rb.status == 0;
        if (!acknowledged) continue;
        for (int k = 0; k < kImportRows; k += 499) {
          std::string key = std::string(side == 0 ? "a-" : "b-") + std::to_string(k);
          key.resize(20, ' ');
          EXPECT_EQ(keys.count(key), 1u) << key;
        }
      }
      // The index holds exactly the table's keys.
      Ran c = dbftool({"check", "t.dbf", "t.ntx", "--table", "t.dbf"});
      EXPECT_EQ(c.status, 0) << c.out << c.err;
      removeExtras();
    }
  }
  std::printf("%d pairs: %d with both writers done, %d with one refused\n", runs * 3, both,
              refused);
}

}  // namespace
}  // namespace campaign
