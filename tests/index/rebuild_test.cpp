// Index rebuild: the rebuilt tree against the same keys inserted one by one
// (both formats, unique and with duplicates, key lengths 1, 40 and 100,
// numeric keys, with and without spilling to sort runs), the independent
// page walk and how full it leaves the pages, the deleted-record chain,
// a unique index over equal keys, damaged and unreadable headers, and every
// system call and allocation failing in turn.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <random>

#include "filelib/index/rebuild.h"
#include "tests/index/index_fixture.h"

namespace index_test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// A table of one character field KEY (width `keylen`) and one numeric
// field AMOUNT (N 10.2), holding the given keys; the handle, open.
HdlDbf makeTable(int keylen, const std::vector<std::string> &keys) {
  TvarT fields[] = {{"KEY", 'C', static_cast<unsigned char>(keylen), 0}, {"AMOUNT", 'N', 10, 2}};
  if (TFDCREATE(const_cast<StrP>("tab"), 2, fields) != 0) return -1;
  HdlDbf t = TFDOPEN(const_cast<StrP>("tab"));
  if (t < 0) return -1;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    RNum r = TFDNEWREC(t);
    char *img = TfFile[t].recbuf;
    std::memset(img, ' ', TfFile[t].reclen);
    std::memcpy(img + 1, keys[i].data(), std::min<std::size_t>(keys[i].size(), keylen));
    // AMOUNT: a number from the key's first byte, with repeats and signs.
    std::snprintf(img + 1 + keylen, 11, "%10.2f", (static_cast<int>(keys[i][0]) - 80) / 4.0);
    img[1 + keylen + 10] = ' ';
    if (r < 0 || TFDWRITE(t, r, nullptr) != 0) return -1;
  }
  return t;
}

std::vector<std::string> randomKeys(std::mt19937 &rng, std::size_t n, int keylen, bool dups) {
  std::vector<std::string> keys;
  std::set<std::string> seen;
  while (keys.size() < n) {
    std::string k(keylen, ' ');
    int used = 1 + static_cast<int>(rng() % keylen);
    for (int i = 0; i < used; ++i) k[i] = static_cast<char>('A' + rng() % (dups ? 4 : 26));
    if (!dups && !seen.insert(k).second) continue;
    keys.push_back(k);
  }
  return keys;
}

// The entries of the index `base` inserted one by one, record by record,
// with TFIKEYOF's keys.
std::vector<Entry> insertedOneByOne(HdlDbf t, const char *base, int keylen, bool dups, char type,
                                    const char *expr) {
  HdlNdx h = createOpen(base, keylen, dups, type, expr);
  EXPECT_GT(h, 0) << TfErr;
  char key[TF_KEY_MAX + 1];
  for (RNum r = 1; r <= TFDSIZE(t); ++r) {
    EXPECT_GE(TFDREAD(t, r, nullptr), 0);
    EXPECT_EQ(TFIKEYOF(h, t, key), 0) << TfErr;
    EXPECT_EQ(TFIPUTKEY(h, key, r), 0) << TfErr;
  }
  std::vector<Entry> out = traverse(h, TfFile[h].keylen);
  EXPECT_EQ(TFICLOSE(h), 0);
  return out;
}

struct Fill {
  long leaves = 0, leafKeys = 0, interiors = 0, children = 0;
};

// How full the pages of an index file are, read from its bytes.
Fill fillOf(const std::vector<unsigned char> &file, bool ntx) {
  std::size_t pagelen = ntx ? 1024 : 512;
  unsigned maxent = tf::getLE16(file.data() + (ntx ? 18 : 14));
  Fill f;
  for (std::size_t at = pagelen; at + pagelen <= file.size(); at += pagelen) {
    const unsigned char *p = file.data() + at;
    unsigned n = ntx ? tf::getLE16(p) : tf::getLE32(p);
    std::size_t first = ntx ? 2 * (maxent + 2) : 4;
    bool interior = n > 0 && tf::getLE32(p + first) != 0;
    if (interior) {
      ++f.interiors;
      f.children += n + 1;
    } else {
      ++f.leaves;
      f.leafKeys += n;
    }
  }
  return f;
}

class RebuildTest : public FormatTest {
 protected:
  // An UPPER(KEY) index holding one key, to stand for an old index; its
  // bytes.
  Bytes oneKeyIndex(const char *name, bool dups) {
    HdlNdx h = createOpen(name, 40, dups, 'C', "UPPER(KEY)");
    EXPECT_GT(h, 0);
    EXPECT_EQ(put(h, std::string(40, 'Q'), 1), 0);
    EXPECT_EQ(TFICLOSE(h), 0);
    return bytes(name);
  }
  void TearDown() override {
    tf::ix::rebuildBudget = tf::ix::kRebuildBudget;
    FormatTest::TearDown();
  }
};

TEST_P(RebuildTest, TraversesAsInsertedOneByOneWithFullPages) {
  struct Case {
    int keylen;
    bool dups;
    std::size_t records;
    std::size_t budget;  // 0: the default, no spilling
  } cases[] = {
      {40, false, 0, 0},        {40, false, 1, 0},   {40, false, 10, 0},
      {40, false, 11, 0},       {40, false, 19, 0},  {100, true, 16, 0},
      {40, false, 3000, 0},     {40, true, 3000, 0}, {1, true, 2000, 0},
      {100, false, 700, 0},     {100, true, 700, 0}, {40, false, 20000, 40000},
      {40, true, 20000, 40000},
  };
  std::mt19937 rng(7);
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "keylen " << c.keylen << " dups " << c.dups << " records "
                                    << c.records << " budget " << c.budget);
    std::vector<std::string> keys = randomKeys(rng, c.records, c.keylen, c.dups);
    HdlDbf t = makeTable(c.keylen, keys);
    ASSERT_GT(t, 0) << TfErr;
    std::vector<Entry> expected = insertedOneByOne(t, "one", c.keylen, c.dups, 'C', "UPPER(KEY)");
    ASSERT_EQ(expected.size(), c.records);

    HdlNdx empty = createOpen("bulk", c.keylen, c.dups, 'C', "UPPER(KEY)");
    ASSERT_GT(empty, 0) << TfErr;
    ASSERT_EQ(TFICLOSE(empty), 0);
    if (c.budget != 0) tf::ix::rebuildBudget = c.budget;
    std::set<std::string> before = testing_support::namesHere();
    tf::seam::reset();
    ASSERT_EQ(TFIREINDEX(const_cast<ChrP>("bulk"), t), 0) << TfErr;
    tf::ix::rebuildBudget = tf::ix::kRebuildBudget;
    EXPECT_EQ(testing_support::namesHere(), before);
    // The new index is one file made; with a small budget the sort runs
    // (and the runs merged from them) are many more.
    if (c.budget != 0)
      EXPECT_GT(tf::seam::calls(tf::seam::kCreate), 300u);
    else
      EXPECT_EQ(tf::seam::calls(tf::seam::kCreate), 1u);

    std::vector<unsigned char> image = bytes("bulk");
    Tree tree = checkTree(image, GetParam().type, true);
    EXPECT_EQ(tree.error, "");
    EXPECT_EQ(tree.entries, expected);
    HdlNdx h = TFIOPEN(const_cast<ChrP>("bulk"));
    ASSERT_GT(h, 0) << TfErr;
    EXPECT_EQ(traverse(h, c.keylen), expected);
    // Full pages: every leaf but the last two holds maxent keys, and so on up.
    // In the classic arrangement the leaves hold maxent keys or one less, a
    // key between each two of them, and an interior page maxent + 1 children.
    const long maxent = TfFile[h].maxent;
    const long records = static_cast<long>(c.records);
    const long perLeaf = classic() ? maxent + 1 : maxent;  // with the key after it
    const long leaves = records == 0 ? 1 : (records + (classic() ? 1 : 0) + perLeaf - 1) / perLeaf;
    const long children = classic() ? maxent + 1 : maxent;
    Fill f = fillOf(image, ntx());
    long pages = leaves;
    long interiors = 0;
    while (pages > 1) {
      pages = (pages + children - 1) / children;
      interiors += pages;
    }
    EXPECT_EQ(f.leaves, leaves);
    EXPECT_EQ(f.leafKeys, classic() && records > 0 ? records - (leaves - 1) : records);
    EXPECT_EQ(f.interiors, interiors);
    // Insertions go on working in the rebuilt tree.
    std::string extra(c.keylen, '~');
    for (int i = 0; i < 40; ++i) {
      extra[0] = static_cast<char>('~' - i % 3);
      extra[c.keylen - 1] = static_cast<char>('0' + i % 10);
      if (i >= 30) extra = std::string(c.keylen, '0' + i % 10);
      int rc = put(h, extra, static_cast<RNum>(c.records + 1 + i));
      EXPECT_TRUE(rc == 0 || (!c.dups && TfErr == TFE_IPUTKEY_DUPLICATE)) << TfErr;
    }
    ASSERT_EQ(TFICLOSE(h), 0);
    EXPECT_EQ(checkTree(bytes("bulk"), GetParam().type, true).error, "");
    TFDCLOSE(t);
    fs::remove("tab.DBF");
    fs::remove(file("one"));
    fs::remove(file("bulk"));
  }
}

// Keys "001".."010" in a ten-record table whose records 7 and 3 are on the
// deleted-record chain and record 5 is merely marked deleted.
TEST_P(RebuildTest, LeavesOutTheDeletedChainButKeepsMarkedRecords) {
  std::vector<std::string> keys;
  for (int i = 1; i <= 10; ++i) keys.push_back(numberKey(i, 3));
  HdlDbf t = makeTable(3, keys);
  ASSERT_GT(t, 0);
  const std::size_t hdrlen = TfFile[t].hdrlen, reclen = TfFile[t].reclen;
  ASSERT_EQ(TFDCLOSE(t), 0);
  Bytes f = testing_support::readFile("tab.DBF");
  auto record = [&](int r) { return f.data() + hdrlen + (r - 1) * reclen; };
  tf::putLE32s(f.data() + 18, 7);   // head of the chain
  tf::putLE32s(f.data() + 22, 10);  // count kept by the tracking
  record(7)[0] = '*';
  tf::putLE32s(record(7) + 1, 3);
  record(3)[0] = '*';
  tf::putLE32s(record(3) + 1, 0);
  record(5)[0] = '*';
  testing_support::writeFile("tab.DBF", f);
  t = TFDOPEN(const_cast<StrP>("tab"));
  ASSERT_GT(t, 0);

  ASSERT_EQ(
      TFIREINDEXAS(const_cast<ChrP>("idx"), t, GetParam().type, 3, 'C', 0, const_cast<ChrP>("KEY")),
      0)
      << TfErr;
  std::vector<Entry> want;
  for (int r : {1, 2, 4, 5, 6, 8, 9, 10}) want.emplace_back(keys[r - 1], r);
  Tree tree = checkTree(bytes("idx"), GetParam().type, true);
  EXPECT_EQ(tree.error, "");
  EXPECT_EQ(tree.entries, want);
  TFDCLOSE(t);
}

TEST_P(RebuildTest, UniqueIndexOverEqualKeysIsRefusedAndKeptAsItWas) {
  std::mt19937 rng(11);
  std::vector<std::string> keys = randomKeys(rng, 3000, 40, false);
  // Record 2400 repeats record 123 but for case, which UPPER(KEY) folds.
  keys[2399] = keys[122];
  for (char &c : keys[2399])
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  HdlDbf t = makeTable(40, keys);
  ASSERT_GT(t, 0);
  const Bytes old = oneKeyIndex("u", false);
  const std::set<std::string> names = testing_support::namesHere();
  for (std::size_t budget : {tf::ix::kRebuildBudget, std::size_t{20000}}) {
    tf::ix::rebuildBudget = budget;
    EXPECT_EQ(TFIREINDEX(const_cast<ChrP>("u"), t), -1);
    EXPECT_EQ(TfErr, TFE_IREINDEX_DUPLICATE);
    RNum a = -1, b = -1;
    TFIREINDEXDUP(&a, &b);
    EXPECT_EQ(a, 123);
    EXPECT_EQ(b, 2400);
    EXPECT_EQ(bytes("u"), old);
    EXPECT_EQ(testing_support::namesHere(), names);
  }
  // The same table under an index that accepts duplicates rebuilds.
  tf::ix::rebuildBudget = tf::ix::kRebuildBudget;
  ASSERT_EQ(TFIREINDEXAS(const_cast<ChrP>("u"), t, GetParam().type, 40, 'C', 1,
                         const_cast<ChrP>("UPPER(KEY)")),
            0)
      << TfErr;
  RNum a = -1, b = -1;
  TFIREINDEXDUP(&a, &b);
  EXPECT_EQ(a + b, 0);
  EXPECT_EQ(checkTree(bytes("u"), GetParam().type, true).entries.size(), 3000u);
  TFDCLOSE(t);
}

TEST_P(RebuildTest, DamagedHeadersAndCallerGivenShapes) {
  std::mt19937 rng(5);
  std::vector<std::string> keys = randomKeys(rng, 500, 40, false);
  HdlDbf t = makeTable(40, keys);
  ASSERT_GT(t, 0);
  std::vector<Entry> expected = insertedOneByOne(t, "d", 40, false, 'C', "KEY");
  Bytes f = bytes("d");
  // A root past the page count: the index no longer opens, but rebuilds.
  if (ntx())
    tf::putLE32(f.data() + 4, 17);
  else
    tf::putLE32(f.data() + 0, 9999);
  testing_support::writeFile(file("d"), f);
  EXPECT_EQ(TFIOPEN(const_cast<ChrP>("d")), -1);
  ASSERT_EQ(TFIREINDEX(const_cast<ChrP>("d"), t), 0) << TfErr;
  HdlNdx h = TFIOPEN(const_cast<ChrP>("d"));
  ASSERT_GT(h, 0) << TfErr;
  EXPECT_EQ(traverse(h, 40), expected);
  TFICLOSE(h);

  // A key length of 0: the header says nothing usable; the caller does.
  f = bytes("d");
  tf::putLE16(f.data() + (ntx() ? 14 : 12), 0);
  testing_support::writeFile(file("d"), f);
  EXPECT_EQ(TFIREINDEX(const_cast<ChrP>("d"), t), -1);
  EXPECT_EQ(TfErr, TFE_IREINDEX_HEADER);
  EXPECT_EQ(TFIREINDEX(const_cast<ChrP>("missing"), t), -1);
  EXPECT_EQ(TfErr, TFE_IREINDEX_HEADER);
  ASSERT_EQ(
      TFIREINDEXAS(const_cast<ChrP>("d"), t, GetParam().type, 40, 'C', 0, const_cast<ChrP>("KEY")),
      0)
      << TfErr;
  EXPECT_EQ(checkTree(bytes("d"), GetParam().type, true).entries, expected);

  struct Bad {
    BytT format, keylen;
    ChrT type;
    FlgT dups;
    const char *expr;
    HdlDbf table;
    int code;
  } bad[] = {
      {3, 40, 'C', 0, "KEY", t, TFE_IREINDEX_ARGS},
      {GetParam().type, 0, 'C', 0, "KEY", t, TFE_IREINDEX_ARGS},
      {GetParam().type, 40, 'X', 0, "KEY", t, TFE_IREINDEX_ARGS},
      {GetParam().type, 40, 'C', 2, "KEY", t, TFE_IREINDEX_ARGS},
      {GetParam().type, 40, 'C', 0, "KEY", 99, TFE_IREINDEX_ARGS},
      {1, 8, 'N', 0, "AMOUNT", t, TFE_IREINDEX_ARGS},  // NTX keys are characters
      {GetParam().type, 40, 'C', 0, "AMOUNT", t, TFE_EXPR_KEYTYPE},
      {GetParam().type, 40, 'C', 0, "UPPER(KEYS)", t, TFE_EXPR_FIELD},
  };
  Bytes kept = bytes("d");
  HdlNdx open = TFIOPEN(const_cast<ChrP>("d"));
  ASSERT_GT(open, 0);
  EXPECT_EQ(TFIREINDEX(const_cast<ChrP>("d"), t), -1);
  EXPECT_EQ(TfErr, TFE_IREINDEX_OPEN);
  ASSERT_EQ(TFICLOSE(open), 0);
  for (const Bad &c : bad) {
    EXPECT_EQ(TFIREINDEXAS(const_cast<ChrP>("d"), c.table, c.format, c.keylen, c.type, c.dups,
                           const_cast<ChrP>(c.expr)),
              -1)
        << c.expr;
    EXPECT_EQ(TfErr, c.code) << c.expr;
  }
  EXPECT_EQ(bytes("d"), kept);
  TFDCLOSE(t);
}

// An old index that is there but cannot be opened or read says why with
// its own code and the system's errno, never "header unreadable".
TEST_P(RebuildTest, AnOldIndexThatCannotBeOpenedSaysWhy) {
  HdlDbf t = makeTable(40, {"a", "b"});
  ASSERT_GT(t, 0);
  const std::string ext = ntx() ? ".NTX" : ".NDX";
  std::filesystem::create_directory("dir" + ext);
  ASSERT_EQ(mkfifo(("fifo" + ext).c_str(), 0600), 0);
  insertedOneByOne(t, "good", 40, false, 'C', "KEY");
  struct Case {
    const char *name;
    int fail;  // 0, or the seam call to fail once
    int err;
  } cases[] = {
      {"dir", 0, EISDIR},
      {"fifo", 0, ENOTSUP},
      {"good", tf::seam::kOpen, EIO},
      {"good", tf::seam::kRead, EIO},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " " << c.fail);
    tf::seam::reset();
    if (c.fail != 0) tf::seam::failAt(static_cast<tf::seam::Op>(c.fail), 1);
    errno = 0;
    EXPECT_EQ(TFIREINDEX(const_cast<ChrP>(c.name), t), -1);
    EXPECT_EQ(TfErr, TFE_IREINDEX_OLDFILE);
    EXPECT_EQ(errno, c.err);
    tf::seam::reset();
  }
  EXPECT_EQ(TFIREINDEX(const_cast<ChrP>("missing"), t), -1);
  EXPECT_EQ(TfErr, TFE_IREINDEX_HEADER);
  TFDCLOSE(t);
}

// The sorter takes no more memory than the table's pairs need, and where
// what the budget allows cannot be had, half as much again and again: the
// sort spills sooner and gives the same order.
TEST(PairSorterTest, MemorySizedToTheNeedAndToWhatCanBeHad) {
  testing_support::ScratchDir dir;
  struct Sink final : tf::ix::PairSink {
    std::vector<std::pair<std::string, RNum>> got;
    int put(const unsigned char *key, RNum record) override {
      got.emplace_back(std::string(reinterpret_cast<const char *>(key), 8), record);
      return 0;
    }
  };
  std::mt19937 rng(3);
  for (int failing : {0, 1}) {  // the pairs' first allocation fails
    SCOPED_TRACE(failing);
    tf::ix::PairSorter sorter("sort", 8, false);
    tf::seam::reset();
    // The first allocation is the runs' table; then the items and the keys.
    if (failing > 0) tf::seam::failAt(tf::seam::kAlloc, 2, false);
    ASSERT_EQ(sorter.start(20000), 0) << TfErr;
    tf::seam::reset();
    // The need, not the 64 MiB; half of it when that could not be had.
    EXPECT_EQ(sorter.capacity(), failing == 0 ? 20000u : 10000u);
    std::vector<std::pair<std::string, RNum>> want;
    for (RNum r = 1; r <= 20000; ++r) {
      char key[9];
      std::snprintf(key, sizeof key, "%08u", static_cast<unsigned>(rng() % 5000));
      ASSERT_EQ(sorter.add(reinterpret_cast<const unsigned char *>(key), r), 0);
      want.emplace_back(key, r);
    }
    std::sort(want.begin(), want.end());
    Sink sink;
    ASSERT_EQ(sorter.finish(&sink), 0) << TfErr;
    EXPECT_EQ(sink.got, want);
    EXPECT_EQ(sorter.runsWritten() > 0, failing > 0);
  }
  tf::ix::PairSorter few("few", 8, false);
  ASSERT_EQ(few.start(3), 0);
  EXPECT_EQ(few.capacity(), tf::ix::PairSorter::kMinPairs);
}

#if !defined(__SANITIZE_ADDRESS__)
// A rebuild in a process whose address space is limited below the budget:
// 100,000 keys of 40 bytes need about 6 MB; the sort takes what it can
// have and the index comes out whole.  (Not in a sanitizer build, whose
// shadow memory needs far more address space than any such limit.)
TEST_P(RebuildTest, FitsAnAddressSpaceBelowTheBudget) {
  std::mt19937 rng(11);
  std::vector<std::string> keys = randomKeys(rng, 100000, 40, true);
  HdlDbf t = makeTable(40, keys);
  ASSERT_GT(t, 0);
  ASSERT_EQ(TFICREATE(const_cast<ChrP>("big"), 40, 'C', 1, const_cast<ChrP>("KEY")), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct rlimit limit = {50000u * 1024u, 50000u * 1024u};
    int rc = setrlimit(RLIMIT_AS, &limit) == 0 && TFIREINDEX(const_cast<ChrP>("big"), t) == 0
                 ? 0
                 : 10 + (TfErr == TFE_IREINDEX_NOMEM ? 1 : 0);
    _exit(rc);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(checkTree(bytes("big"), GetParam().type, true).entries.size(), 100000u);
  TFDCLOSE(t);
}
#endif

TEST_P(RebuildTest, NumericKeysInNumberOrder) {
  if (ntx()) GTEST_SKIP() << "NTX keys are characters";
  std::mt19937 rng(3);
  std::vector<std::string> keys = randomKeys(rng, 4000, 6, true);
  for (std::string &k : keys) k[0] = static_cast<char>(' ' + rng() % 95);
  HdlDbf t = makeTable(6, keys);
  ASSERT_GT(t, 0);
  std::vector<Entry> expected = insertedOneByOne(t, "n", 8, true, 'N', "AMOUNT");
  ASSERT_EQ(TFIREINDEX(const_cast<ChrP>("n"), t), 0) << TfErr;
  // (The page walk orders keys as bytes, not as numbers: the traversal
  // alone is the check here.)
  HdlNdx h = TFIOPEN(const_cast<ChrP>("n"));
  EXPECT_EQ(traverse(h, 8), expected);
  TFICLOSE(h);
  TFDCLOSE(t);
}

// Every system call and allocation of a rebuild failing in turn, with and
// without sort runs: a failure leaves the old index byte for byte, no
// temporary file, no slot and no block; only a failure to force the
// directory after the rename leaves the new index in its place.  A failed
// delete of a temporary file leaves that file, and only that file, behind.
TEST_P(RebuildTest, EveryFailureLeavesTheOldIndex) {
  std::mt19937 rng(13);
  std::vector<std::string> keys = randomKeys(rng, 600, 40, true);
  HdlDbf t = makeTable(40, keys);
  ASSERT_GT(t, 0);
  insertedOneByOne(t, "f", 40, true, 'C', "UPPER(KEY)");
  insertedOneByOne(t, "g", 40, true, 'C', "UPPER(KEY)");
  ASSERT_EQ(TFIREINDEX(const_cast<ChrP>("g"), t), 0);
  const Bytes old = bytes("f");
  const Bytes rebuilt = bytes("g");
  ASSERT_NE(old, rebuilt);
  const std::set<std::string> names = testing_support::namesHere();
  using tf::seam::Op;
  for (std::size_t budget : {tf::ix::kRebuildBudget, std::size_t{8000}}) {
    tf::ix::rebuildBudget = budget;
    for (Op op : {Op::kAlloc, Op::kOpen, Op::kCreate, Op::kRead, Op::kWrite, Op::kClose,
                  Op::kDelete, Op::kRename, Op::kSync, Op::kStat}) {
      for (unsigned long n = 1;; ++n) {
        SCOPED_TRACE(testing::Message() << "budget " << budget << " op " << op << " call " << n);
        tf::seam::reset();
        long blocks = tf::seam::liveBlocks();
        tf::seam::failAt(op, n);
        int rc = TFIREINDEX(const_cast<ChrP>("f"), t);
        bool fired = tf::seam::fired();
        tf::seam::reset();
        EXPECT_EQ(tf::seam::liveBlocks(), blocks);
        for (HdlT s = 1; s <= TFSLOTCOUNT(); ++s) {
          if (s != t) {
            EXPECT_EQ(TfFile[s].kind, TF_KIND_FREE) << "slot " << s;
          }
        }
        for (const std::string &name : testing_support::namesHere()) {
          if (names.count(name) != 0) continue;
          EXPECT_EQ(op, Op::kDelete) << name;
          fs::remove(name);
        }
        Bytes now = bytes("f");
        testing_support::writeFile(file("f"), old);
        if (rc == 0) {
          EXPECT_EQ(now, rebuilt);
          if (!fired) break;
          continue;
        }
        EXPECT_TRUE(fired);
        if (TfErr == TFE_IREINDEX_SYNC && now == rebuilt) continue;
        ASSERT_EQ(now, old) << "code " << TfErr;
      }
    }
  }
  TFDCLOSE(t);
}

// A rebuild killed at any moment leaves the old index or the new one, never
// a mix; the temporary files it leaves do not stand in the way of the next
// rebuild, which names its own.
TEST_P(RebuildTest, KilledAtAnyMomentLeavesOldOrNew) {
  std::mt19937 rng(17);
  std::vector<std::string> keys = randomKeys(rng, 60000, 40, true);
  HdlDbf t = makeTable(40, keys);
  ASSERT_GT(t, 0);
  const Bytes old = oneKeyIndex("k", true);
  insertedOneByOne(t, "n", 40, true, 'C', "UPPER(KEY)");
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(TFIREINDEX(const_cast<ChrP>("n"), t), 0);
  // The kills fall from the start to a little past the end of a rebuild.
  double span =
      1.3 *
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  const Bytes rebuilt = bytes("n");
  int sawOld = 0, sawNew = 0;
  for (int i = 0; i < 24; ++i) {
    testing_support::writeFile(file("k"), old);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (i % 2 == 1) tf::ix::rebuildBudget = 200000;  // spilling
      _exit(TFIREINDEX(const_cast<ChrP>("k"), t) == 0 ? 0 : 1);
    }
    // The last run is not killed: it shows the new index arrives.
    usleep(static_cast<useconds_t>(span * i / 23));
    if (i < 23) kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    Bytes now = bytes("k");
    ASSERT_TRUE(now == old || now == rebuilt) << "kill " << i << ": " << now.size() << " bytes";
    (now == old ? sawOld : sawNew)++;
  }
  EXPECT_GT(sawOld, 0);
  EXPECT_GT(sawNew, 0);
  ASSERT_EQ(TFIREINDEX(const_cast<ChrP>("k"), t), 0) << TfErr;
  EXPECT_EQ(bytes("k"), rebuilt);
  TFDCLOSE(t);
}

INSTANTIATE_TEST_SUITE_P(Formats, RebuildTest, testing::Values(kNdx, kNtx, kNtxOwn), formatName);

}  // namespace
}  // namespace index_test
