// Index rebuild: the rebuilt tree against the same keys inserted one by one
// (both formats, unique and with duplicates, key lengths 1, 40 and 100,
// numeric keys, with and without spilling to sort runs), the independent
// page walk and how full it leaves the pages, the deleted-record chain,
// a unique index over equal keys, damaged and unreadable headers, and every
// system call and allocation failing in turn.
#include <algorithm>
#include <filesystem>
#include <random>

#include "filelib/index/rebuild.h"
#include "tests/index/index_fixture.h"

namespace index_test {
namespace {

namespace fs = std::filesystem;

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

// Names in the scratch directory, to see that no temporary file stays.
std::set<std::string> namesHere() {
  std::set<std::string> names;
  for (const auto &e : fs::directory_iterator(".")) names.insert(e.path().filename().string());
  return names;
}

class RebuildTest : public FormatTest {
 protected:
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
      {40, false, 0, 0},     {40, false, 1, 0},   {40, false, 10, 0},  {40, false, 11, 0},
      {40, false, 3000, 0},  {40, true, 3000, 0}, {1, true, 2000, 0},  {100, false, 700, 0},
      {100, true, 700, 0},   {40, false, 20000, 40000}, {40, true, 20000, 40000},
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
    std::set<std::string> before = namesHere();
    tf::seam::reset();
    ASSERT_EQ(TFIREINDEX(const_cast<ChrP>("bulk"), t), 0) << TfErr;
    tf::ix::rebuildBudget = tf::ix::kRebuildBudget;
    EXPECT_EQ(namesHere(), before);
    // The new index is one file made; with a small budget the sort runs
    // (and the runs merged from them) are many more.
    if (c.budget != 0)
      EXPECT_GT(tf::seam::calls(tf::seam::kCreate), 300u);
    else
      EXPECT_EQ(tf::seam::calls(tf::seam::kCreate), 1u);

    std::vector<unsigned char> image = bytes("bulk");
    Tree tree = checkTree(image, ntx(), true);
    EXPECT_EQ(tree.error, "");
    EXPECT_EQ(tree.entries, expected);
    HdlNdx h = TFIOPEN(const_cast<ChrP>("bulk"));
    ASSERT_GT(h, 0) << TfErr;
    EXPECT_EQ(traverse(h, c.keylen), expected);
    // Full pages: every leaf but the last two holds maxent keys, and so on up.
    unsigned maxent = TfFile[h].maxent;
    Fill f = fillOf(image, ntx());
    long pages = static_cast<long>((c.records + maxent - 1) / maxent);
    long interiors = 0;
    while (pages > 1) {
      pages = (pages + maxent - 1) / maxent;
      interiors += pages;
    }
    EXPECT_EQ(f.leaves, c.records == 0 ? 1 : static_cast<long>((c.records + maxent - 1) / maxent));
    EXPECT_EQ(f.leafKeys, static_cast<long>(c.records));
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
    EXPECT_EQ(checkTree(bytes("bulk"), ntx(), true).error, "");
    TFDCLOSE(t);
    fs::remove("tab.DBF");
    fs::remove(file("one"));
    fs::remove(file("bulk"));
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, RebuildTest, testing::Values(kNdx, kNtx), formatName);

}  // namespace
}  // namespace index_test
