// A pack with indexes killed at each step that changes a name or forces a
// file (every rename, swap, unlink, link and fsync from the start of the
// pack): a child process runs TFDPACKALL and ends itself with _exit just
// before the chosen call, as kill -9 would.  Whatever the step, the names
// hold the whole old set (table and both indexes byte-identical to before)
// or a record of the renames, from which TFDOPEN, without a word, makes
// the whole new set (byte-identical to an uninterrupted pack); never a
// packed table beside an old index.  The memo file is never touched.
//
// Then the record's own rules: a rename that fails after the record was
// written stops the pack with 4108 and TFDPACKFINISH finishes it; a
// record that is a link, or damaged, is refused and moves nothing; a
// packed copy replaced by another file is never moved into place; a
// record crafted with the right sum and the right identities but names
// that are not the pack's own (another directory, "..", the table's name
// elsewhere, a file and its backup) renames and removes nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "tests/index/index_fixture.h"

namespace index_test {
namespace {

namespace fs = std::filesystem;
namespace seam = tf::seam;
using Bytes = std::vector<unsigned char>;
using testing_support::readFile;

StrP S(const char *name) { return const_cast<StrP>(name); }

// The steps counted: calls that change a name or force a file.
struct Killer {
  static long at;  // the step before which the process ends; 0: never
  static long seen;
  static void step() {
    if (at != 0 && ++seen == at) _exit(9);
    if (at == 0) ++seen;
  }
  static int rename(const char *a, const char *b) { return step(), seam::kRealSys.rename(a, b); }
  static int exchange(const char *a, const char *b) {
    return step(), seam::kRealSys.exchange(a, b);
  }
  static int unlink(const char *a) { return step(), seam::kRealSys.unlink(a); }
  static int link(const char *a, const char *b) { return step(), seam::kRealSys.link(a, b); }
  static int fsync(int fd) { return step(), seam::kRealSys.fsync(fd); }
  explicit Killer(long when) {
    at = when;
    seen = 0;
    seam::sys.rename = rename;
    seam::sys.exchange = exchange;
    seam::sys.unlink = unlink;
    seam::sys.link = link;
    seam::sys.fsync = fsync;
  }
  ~Killer() { seam::sys = seam::kRealSys; }
};
long Killer::at = 0;
long Killer::seen = 0;

// t.dbf (KEY C 12, NOTE M) with 3,000 records, every third deleted, and
// t.ndx, t.ntx on KEY.
void makeSet() {
  TvarT fields[] = {{"KEY", 'C', 12, 0}, {"NOTE", 'M', 10, 0}};
  ASSERT_EQ(TFDCREATE(S("t.dbf"), 2, fields), 0);
  HdlDbf t = TFDOPEN(S("t.dbf"));
  ASSERT_GT(t, 0);
  ASSERT_EQ(TFDLOCK(t, TF_LOCK_EXCLUSIVE), 0);
  for (int i = 0; i < 3000; ++i) {
    RNum r = TFDNEWREC(t);
    ASSERT_GT(r, 0);
    char key[16];
    std::snprintf(key, sizeof key, "k%05d", (i * 7919) % 3000);
    ASSERT_EQ(TFDPUTFLD(t, "KEY", key), 0);
    if (i % 100 == 0) {
      ASSERT_EQ(TFDPUTMEMO(t, "NOTE", "a memo text", 11), 0);
    }
    TfFile[t].recbuf[0] = ' ';
    ASSERT_EQ(TFDWRITE(t, r, nullptr), 0);
    if (i % 3 == 0) {
      ASSERT_EQ(TFDDELETE(t, r), 0);
    }
  }
  for (int format : {0, 1}) {
    TfIndexType = format;
    ASSERT_EQ(TFIREINDEXAS(S(format == 0 ? "t.ndx" : "t.ntx"), t, static_cast<BytT>(format), 12,
                           'C', 1, S("KEY")),
              0);
  }
  TfIndexType = 0;
  ASSERT_EQ(TFDCLOSE(t), 0);
}

// Packs t.dbf with both indexes in a child that ends before step `at`
// (never with 0); the child's exit status.
int packInChild(long at) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    HdlDbf t = TFDOPEN(S("t.dbf"));
    if (t <= 0) _exit(2);
    ChrP names[] = {S("t.ndx"), S("t.ntx")};
    Killer killer(at);
    int rc = TFDPACKALL(t, 2, names);
    _exit(rc == 0 ? 0 : 3);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

struct Set {
  Bytes table, memo, ndx, ntx;
  static Set here() {
    return {readFile("t.dbf"), readFile("t.dbt"), readFile("t.ndx"), readFile("t.ntx")};
  }
  void install() const {
    testing_support::writeFile("t.dbf", table);
    testing_support::writeFile("t.dbt", memo);
    testing_support::writeFile("t.ndx", ndx);
    testing_support::writeFile("t.ntx", ntx);
  }
  bool operator==(const Set &o) const {
    return table == o.table && memo == o.memo && ndx == o.ndx && ntx == o.ntx;
  }
};

class PackRecordTest : public testing::Test {
 protected:
  void SetUp() override {
    testing_support::initialSettings();
    TfForceExts = 0;
    TfForceBufs = 0;
    seam::reset();
  }
  void TearDown() override {
    seam::sys = seam::kRealSys;
    seam::reset();
    testing_support::initialSettings();
  }
  testing_support::ScratchDir dir_;
};

TEST_F(PackRecordTest, AKillAtEveryStepLeavesTheOldSetOrARecordThatMakesTheNewOne) {
  makeSet();
  const Set old = Set::here();
  const std::set<std::string> names = testing_support::namesHere();
  // The uninterrupted pack: its set, and how many steps it takes.
  ASSERT_EQ(packInChild(0), 0);
  const Set packed = Set::here();
  ASSERT_FALSE(packed == old);
  long steps = 0;
  {
    old.install();
    HdlDbf t = TFDOPEN(S("t.dbf"));
    ChrP ix[] = {S("t.ndx"), S("t.ntx")};
    Killer count(0);
    ASSERT_EQ(TFDPACKALL(t, 2, ix), 0);
    steps = Killer::seen;
    seam::sys = seam::kRealSys;
    TFDCLOSE(t);
  }
  ASSERT_GT(steps, 6);
  int recorded = 0, oldSets = 0;
  for (long at = 1; at <= steps + 1; ++at) {
    SCOPED_TRACE("killed before step " + std::to_string(at));
    old.install();
    int status = packInChild(at);
    std::set<std::string> now = testing_support::namesHere();
    bool record = now.count("t.dbf.packing") == 1;
    if (at <= steps) {
      EXPECT_EQ(status, 9);
    }
    if (record) {
      ++recorded;
      IntT left = -1;
      EXPECT_EQ(TFDPACKFINISH(S("t.dbf"), 0, &left), 1);
      EXPECT_GE(left, 0);
      EXPECT_LE(left, 3);
      // The next open finishes the renames.
      HdlDbf t = TFDOPEN(S("t.dbf"));
      ASSERT_GT(t, 0) << TfErr;
      TFDCLOSE(t);
      EXPECT_TRUE(Set::here() == packed);
    } else {
      Set s = Set::here();
      EXPECT_TRUE(s == old || s == packed);
      if (s == old) ++oldSets;
      HdlDbf t = TFDOPEN(S("t.dbf"));
      ASSERT_GT(t, 0);
      TFDCLOSE(t);
      EXPECT_TRUE(Set::here() == s);
    }
    // The temporary files of a killed process stay; nothing else appears,
    // and the record is gone once finished.
    for (const std::string &n : testing_support::namesHere()) {
      if (names.count(n) != 0) continue;
      EXPECT_TRUE(n.find(".pack") != std::string::npos || n.find(".rb") != std::string::npos ||
                  n.find(".record") != std::string::npos)
          << n;
      EXPECT_NE(n, "t.dbf.packing");
      fs::remove(n);
    }
  }
  EXPECT_GT(recorded, 0);
  EXPECT_GT(oldSets, 0);
}

TEST_F(PackRecordTest, ARenameThatFailsAfterTheRecordIsFinishedLater) {
  makeSet();
  const Set old = Set::here();
  ASSERT_EQ(packInChild(0), 0);
  const Set packed = Set::here();
  for (unsigned long n = 1; n <= 4; ++n) {
    SCOPED_TRACE("rename " + std::to_string(n));
    old.install();
    HdlDbf t = TFDOPEN(S("t.dbf"));
    ChrP ix[] = {S("t.ndx"), S("t.ntx")};
    seam::failAt(seam::kRename, n);
    int rc = TFDPACKALL(t, 2, ix);
    int code = TfErr;
    seam::reset();
    TFDCLOSE(t);
    if (n == 1) {
      // The first rename puts the record in place: nothing happened.
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(code, TFE_PACKALL_RECORD);
      EXPECT_TRUE(Set::here() == old);
      continue;
    }
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(code, TFE_PACKALL_STOPPED);
    IntT left = 0;
    EXPECT_EQ(TFDPACKFINISH(S("t.dbf"), 1, &left), 1);
    EXPECT_EQ(left, static_cast<IntT>(5 - n));
    EXPECT_TRUE(Set::here() == packed);
    EXPECT_EQ(TFDPACKFINISH(S("t.dbf"), 1, &left), 0);
  }
}

// Leaves, from `old`, the record of a pack killed with `left` files still
// to move (3: before the first rename).
void leaveRecord(const Set &old, IntT left) {
  for (long at = 1; at < 60; ++at) {
    old.install();
    if (packInChild(at) != 9) continue;
    IntT now = 0;
    if (fs::exists("t.dbf.packing") && TFDPACKFINISH(S("t.dbf"), 0, &now) == 1 && now == left)
      return;
    for (const auto &e : fs::directory_iterator(".")) {
      std::string n = e.path().filename().string();
      if (n.find(".pack") != std::string::npos || n.find(".rb") != std::string::npos ||
          n.find(".record") != std::string::npos)
        fs::remove(e.path());
    }
  }
  FAIL() << "no step leaves a record with " << left << " files to move";
}

// The index files whose packed copy waits under a temporary name.
void replacePackedCopy(const char *prefix) {
  for (const auto &e : fs::directory_iterator("."))
    if (e.path().filename().string().rfind(prefix, 0) == 0) {
      fs::remove(e.path());
      testing_support::writeFile(e.path().string(), Bytes(512, 'x'));
    }
}

// Killed once the table moved, with the packed NDX then replaced by another
// file: the record cannot be finished (4104), the table is not opened
// beside the old index (4109), and finishing what can be finished (apply
// 2) moves the NTX, names the NDX to rebuild and removes the record.
TEST_F(PackRecordTest, APackedIndexLostAfterTheTableMovedIsLeftToBeRebuilt) {
  makeSet();
  const Set old = Set::here();
  ASSERT_EQ(packInChild(0), 0);
  const Set packed = Set::here();
  leaveRecord(old, 2);
  replacePackedCopy("t.ndx.rb");
  IntT left = 0;
  EXPECT_EQ(TFDPACKFINISH(S("t.dbf"), 1, &left), -1);
  EXPECT_EQ(TfErr, TFE_PACKFIN_GONE);
  EXPECT_STREQ(TFERRFILE(), "t.ndx");
  EXPECT_LE(TFDOPEN(S("t.dbf")), 0);
  EXPECT_EQ(TfErr, TFE_DOPEN_PACKING);
  EXPECT_EQ(TFDPACKFINISH(S("t.dbf"), 2, &left), 2);
  EXPECT_EQ(left, 1);
  EXPECT_EQ(TFERRCODE(), TFE_PACKFIN_GONE);
  EXPECT_STREQ(TFERRFILE(), "t.ndx");
  Set now = Set::here();
  EXPECT_TRUE(now.table == packed.table);
  EXPECT_TRUE(now.ntx == packed.ntx);
  EXPECT_TRUE(now.ndx == old.ndx);
  EXPECT_FALSE(fs::exists("t.dbf.packing"));
}

TEST_F(PackRecordTest, ARecordThatIsNotToBeTrustedMovesNothing) {
  makeSet();
  const Set old = Set::here();
  struct Case {
    const char *what;
    void (*spoil)();
    int code;  // of TFDPACKFINISH; 0: it gives the pack up
  } cases[] = {
      {"a link",
       [] {
         fs::rename("t.dbf.packing", "elsewhere");
         fs::create_symlink("elsewhere", "t.dbf.packing");
       },
       TFE_PACKFIN_FOREIGN},
      {"a second name", [] { fs::create_hard_link("t.dbf.packing", "second"); },
       TFE_PACKFIN_FOREIGN},
      {"a byte changed",
       [] {
         Bytes b = readFile("t.dbf.packing");
         b[b.size() / 2] ^= 1;
         fs::remove("t.dbf.packing");
         testing_support::writeFile("t.dbf.packing", b);
       },
       TFE_PACKFIN_DAMAGED},
      {"a packed copy replaced", [] { replacePackedCopy("t.ndx.rb"); }, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    old.install();
    leaveRecord(old, 3);
    EXPECT_TRUE(Set::here() == old);
    c.spoil();
    IntT left = 0;
    int rc = TFDPACKFINISH(S("t.dbf"), 1, &left);
    if (c.code != 0) {
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(TfErr, c.code);
      EXPECT_LE(TFDOPEN(S("t.dbf")), 0);
      EXPECT_EQ(TfErr, TFE_DOPEN_PACKING);
      EXPECT_EQ(TFERRCODE(), c.code);
    } else {
      // Nothing had moved: the pack is given up, the old set stays.
      EXPECT_EQ(rc, 1);
      EXPECT_FALSE(fs::exists("t.dbf.packing"));
    }
    Set now = Set::here();
    EXPECT_TRUE(now.table == old.table);
    EXPECT_TRUE(now.memo == old.memo);
    EXPECT_TRUE(now.ndx == old.ndx);
    EXPECT_TRUE(now.ntx == old.ntx);
    for (const auto &e : fs::directory_iterator(".")) {
      std::string n = e.path().filename().string();
      if (n.find(".pack") != std::string::npos || n.find(".rb") != std::string::npos ||
          n.find(".record") != std::string::npos || n == "elsewhere" || n == "second")
        fs::remove(e.path());
    }
  }
}

// A record as a pack writes it, with the sum right, naming `moves`: each
// the packed copy's name (its identity, length and status-change time
// taken from the file it names now), the name it goes to and the file it
// replaces (its identity, or 0 0 when it names nothing).
struct CraftedMove {
  std::string temporary, target;
};
void craftRecord(const std::vector<CraftedMove> &moves) {
  std::string text = "filelib pack record 1\n";
  for (const CraftedMove &m : moves) {
    struct stat fresh {
    }, old{};
    lstat(m.temporary.c_str(), &fresh);
    if (lstat(m.target.c_str(), &old) != 0) old = {};
    char numbers[192];
    std::snprintf(numbers, sizeof numbers, "move %ju %ju %ju %ju %ju %ju %ju ",
                  static_cast<uintmax_t>(fresh.st_dev), static_cast<uintmax_t>(fresh.st_ino),
                  static_cast<uintmax_t>(fresh.st_size),
                  static_cast<uintmax_t>(fresh.st_ctim.tv_sec),
                  static_cast<uintmax_t>(fresh.st_ctim.tv_nsec), static_cast<uintmax_t>(old.st_dev),
                  static_cast<uintmax_t>(old.st_ino));
    text += numbers + std::to_string(m.temporary.size()) + ":" + m.temporary + " " +
            std::to_string(m.target.size()) + ":" + m.target + "\n";
  }
  std::uint64_t h = 1469598103934665603ULL;
  for (char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ULL;
  }
  char sum[32];
  std::snprintf(sum, sizeof sum, "sum %016" PRIx64 "\n", h);
  text += sum;
  testing_support::writeFile("t.dbf.packing", Bytes(text.begin(), text.end()));
}

TEST_F(PackRecordTest, ACraftedRecordActsOnlyOnThePacksOwnNames) {
  makeSet();
  const Set old = Set::here();
  fs::create_directory("sub");
  const std::string sub = fs::absolute("sub").string();
  // Files a crafted record might aim at, each with a would-be copy beside it.
  const std::vector<std::string> files = {"victim",       "victim.old",   "sub/victim",
                                          "sub/victim.x", "sub/t.dbf",    "sub/t.dbf.pack1-0",
                                          "notes.txt",    "notes.txt.rb1"};
  const std::string table = "t.dbf";
  const std::string copy = "t.dbf.pack1-0";
  struct Case {
    const char *what;
    std::vector<CraftedMove> moves;
  } cases[] = {
      {"a file and its backup as the table", {{"victim.old", "victim"}}},
      {"another directory by an absolute name",
       {{copy, table}, {sub + "/victim.x", sub + "/victim"}}},
      {"another directory by a relative name", {{copy, table}, {"sub/victim.x", "sub/victim"}}},
      {"the table's name in another directory", {{sub + "/t.dbf.pack1-0", sub + "/t.dbf"}}},
      {"a parent's name", {{copy, table}, {"...rb1", ".."}}},
      {"an index copy not of the rebuild's making",
       {{copy, table}, {"notes.txt.bak", "notes.txt"}}},
      {"the table twice", {{copy, table}, {"t.dbf.rb1", table}}},
      {"an index twice",
       {{copy, table}, {"notes.txt.rb1", "notes.txt"}, {"notes.txt.rb1", "notes.txt"}}},
      {"a table copy of another tag", {{"t.dbf.rb1", table}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    old.install();
    std::vector<Bytes> before;
    for (const std::string &f : files) {
      testing_support::writeFile(f, Bytes(f.begin(), f.end()));
      before.push_back(readFile(f));
    }
    testing_support::writeFile(copy, old.table);
    craftRecord(c.moves);
    IntT left = 0;
    EXPECT_EQ(TFDPACKFINISH(S("t.dbf"), 1, &left), -1);
    EXPECT_EQ(TfErr, TFE_PACKFIN_DAMAGED);
    EXPECT_LE(TFDOPEN(S("t.dbf")), 0);
    EXPECT_EQ(TfErr, TFE_DOPEN_PACKING);
    EXPECT_TRUE(Set::here() == old);
    EXPECT_TRUE(fs::exists(copy));
    for (std::size_t i = 0; i < files.size(); ++i) {
      SCOPED_TRACE(files[i]);
      ASSERT_TRUE(fs::exists(files[i]));
      EXPECT_TRUE(readFile(files[i]) == before[i]);
    }
    fs::remove("t.dbf.packing");
  }
}

// An index in another directory than its table's: the pack stops before
// anything moves, for a record could never finish it.
TEST_F(PackRecordTest, AnIndexInAnotherDirectoryStopsThePackBeforeAnythingMoves) {
  makeSet();
  fs::create_directory("sub");
  fs::rename("t.ntx", "sub/t.ntx");
  const Bytes table = readFile("t.dbf"), ndx = readFile("t.ndx"), ntx = readFile("sub/t.ntx");
  HdlDbf t = TFDOPEN(S("t.dbf"));
  ASSERT_GT(t, 0);
  ChrP names[] = {S("t.ndx"), S("sub/t.ntx")};
  EXPECT_EQ(TFDPACKALL(t, 2, names), -1);
  EXPECT_EQ(TfErr, TFE_PACKALL_RECORD);
  TFDCLOSE(t);
  EXPECT_TRUE(readFile("t.dbf") == table);
  EXPECT_TRUE(readFile("t.ndx") == ndx);
  EXPECT_TRUE(readFile("sub/t.ntx") == ntx);
  EXPECT_FALSE(fs::exists("t.dbf.packing"));
}

}  // namespace
}  // namespace index_test
