// delete_fault_test.cpp - deletion against the fault seam and against bad
// calls.  Deletions that merge interior pages, move a child between
// neighbours and let the root give way fail at each allocation, read and
// write in turn (their own and the flush after them): the index reopened
// afterwards holds either every entry it had or all but the removed one,
// and is a sound tree.  Also the exact structure a few deletions leave, and
// the codes of refused calls.
#include <algorithm>
#include <random>

#include "filelib/core/core.h"
#include "filelib/index/layout.h"
#include "tests/index/index_fixture.h"

namespace index_test {
namespace {

using tf::seam::Op;

class DeleteFaultTest : public FormatTest {
 protected:
  // A thinned tree of 100-byte keys (NDX: 4 entries a page, NTX: 7): many
  // one-entry leaves and two-child interior pages, so that one deletion
  // merges or moves pages.
  void thinnedTree() {
    std::mt19937 rng(3);
    std::vector<int> order(240);
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i + 1);
    std::shuffle(order.begin(), order.end(), rng);
    HdlNdx h = createOpen("base", 100, false);
    ASSERT_GT(h, 0);
    for (int i : order) ASSERT_EQ(put(h, numberKey(i, 100), i), 0);
    for (int i : order)
      if (i % 5 != 0) {
        ASSERT_EQ(del(h, i), 0) << "TfErr " << TfErr;
      }
    ASSERT_EQ(TFICLOSE(h), 0);
    base_ = bytes("base");
    for (int i : order)
      if (i % 5 == 0) entries_.insert({numberKey(i, 100), i});
  }

  // A close whose flush or header rewrite failed keeps the slot; the
  // second one finishes.
  static void closeRetrying(HdlNdx h) {
    if (TFICLOSE(h) != 0 && tf::indexSlotOf(h) != nullptr) {
      EXPECT_EQ(TFICLOSE(h), 0) << "TfErr " << TfErr;
    }
  }

  static int del(HdlNdx h, int i) {
    std::string key = numberKey(i, 100);
    return TFIDELKEY(h, key.data(), i);
  }

  // A deletion to fail, with the file and the entries before it.
  struct Victim {
    std::vector<unsigned char> file;
    Model entries;
    int record = 0;
  };

  // Runs random insertions and deletions from the base and keeps the first
  // deletion that merges pages (it frees two or more).
  void findMerge(Victim *merge) {
    testing_support::writeFile(file("probe"), base_);
    Model now = entries_;
    Tree before = checkTree(base_, GetParam().type, false);
    std::mt19937 rng(9);
    for (int step = 0; step < 4000 && merge->record == 0; ++step) {
      std::vector<unsigned char> was = bytes("probe");
      HdlNdx h = TFIOPEN(const_cast<ChrP>("probe"));
      int i = std::uniform_int_distribution<int>(1, 300)(rng);
      Entry e{numberKey(i, 100), i};
      bool present = now.count(e) != 0;
      if (!present && rng() % 3 == 0) {
        ASSERT_EQ(put(h, e.first, i), 0);
        now.insert(e);
      } else if (present) {
        ASSERT_EQ(del(h, i), 0);
      }
      ASSERT_EQ(TFICLOSE(h), 0);
      Tree t = checkTree(bytes("probe"), GetParam().type, false);
      ASSERT_EQ(t.error, "");
      if (present) {
        if (t.pagesUsed <= before.pagesUsed - 2) *merge = Victim{was, now, i};
        now.erase(e);
      }
      before = t;
    }
  }

  // A tree of three levels whose root has two children, grown by keys that
  // come ascending or descending; then deletions from the end of the other
  // child until one deletion is of the kind asked for.  With `move`, one
  // child is full (the last when keys come ascending, the first when
  // descending) and the deletion kept is the one where the other takes a
  // child from it, writing a new page; else the tree has just grown its
  // third level and the deletion kept is the one that merges the root's
  // children and lets the root give way.
  void shrink(bool ascending, bool move, Victim *victim) {
    std::string name = named(ascending ? "up" : "down", move ? 1 : 0);
    HdlNdx h = createOpen(name.c_str(), 100, false);
    ASSERT_GT(h, 0);
    SlotT *s = &TfFile[h];
    const std::uint32_t maxent = s->maxent;
    Model now;
    auto full = [&] {
      return s->high - s->first == 2 && tf::getLE32(tf::bytes(s->first[0].data)) == 2 &&
             (!move || tf::getLE32(tf::bytes(s->first[1].data)) == maxent);
    };
    const int n = 400;
    for (int k = 1; k <= n && !full(); ++k) {
      int i = ascending ? k : n + 1 - k;
      ASSERT_EQ(put(h, numberKey(i, 100), i), 0);
      now.insert({numberKey(i, 100), i});
    }
    ASSERT_TRUE(full());
    ASSERT_EQ(TFICLOSE(h), 0);
    for (std::size_t k = 0; k < now.size(); ++k) {
      Entry e = ascending ? *now.begin() : *now.rbegin();
      std::vector<unsigned char> was = bytes(name);
      h = TFIOPEN(const_cast<ChrP>(name.c_str()));
      const NNum pages = TfFile[h].pages, root = TfFile[h].root;
      ASSERT_EQ(del(h, e.second), 0);
      bool kind = move ? TfFile[h].pages > pages : TfFile[h].root != root;
      ASSERT_EQ(TFICLOSE(h), 0);
      if (kind) {
        *victim = Victim{was, now, static_cast<int>(e.second)};
        return;
      }
      now.erase(e);
    }
  }

  std::vector<unsigned char> base_;
  Model entries_;
};

// Deletions of each kind, failing at every call of each operation in turn.
TEST_P(DeleteFaultTest, FailedDeletionLeavesTheOldIndexOrTheNew) {
  if (classic()) GTEST_SKIP() << "pages as this library's own arrangement lays them out";
  ASSERT_NO_FATAL_FAILURE(thinnedTree());
  Victim merge, lower, moveRight, moveLeft;
  ASSERT_NO_FATAL_FAILURE(findMerge(&merge));
  ASSERT_NO_FATAL_FAILURE(shrink(true, false, &lower));
  ASSERT_NO_FATAL_FAILURE(shrink(true, true, &moveRight));
  ASSERT_NO_FATAL_FAILURE(shrink(false, true, &moveLeft));
  for (const Victim *v : {&merge, &lower, &moveRight, &moveLeft}) ASSERT_NE(v->record, 0);
  // The header read again under the index's lock fails as TFE_ILOCK_RELOAD.
  const std::vector<int> codes = {TFE_IDELKEY_WRITE, TFE_IDELKEY_NEIGHBOUR, TFE_NODE_WRITE,
                                  TFE_NODE_NOMEM,    TFE_NODE_READ,         TFE_ILOCK_RELOAD};
  for (const Victim *v : {&merge, &lower, &moveRight, &moveLeft}) {
    const int victim = v->record;
    Model gone = v->entries;
    gone.erase({numberKey(victim, 100), victim});
    for (Op op : {tf::seam::kAlloc, tf::seam::kRead, tf::seam::kWrite}) {
      for (unsigned long n = 1;; ++n) {
        SCOPED_TRACE(testing::Message()
                     << "deleting " << victim << ", op " << op << " fails at call " << n);
        testing_support::writeFile(file("f"), v->file);
        tf::seam::reset();
        HdlNdx h = TFIOPEN(const_cast<ChrP>("f"));
        ASSERT_GT(h, 0);
        tf::seam::failAt(op, n);
        int rc = del(h, victim);
        int code = TfErr;
        if (rc != 0)
          EXPECT_NE(std::find(codes.begin(), codes.end(), code), codes.end()) << code;
        else
          EXPECT_TRUE(code == 0 || code == TFE_IDELKEY_POSITION) << code;
        closeRetrying(h);
        bool fired = tf::seam::fired();
        tf::seam::reset();
        h = TFIOPEN(const_cast<ChrP>("f"));
        ASSERT_GT(h, 0);
        bool ok = false;
        EXPECT_EQ(traverse(h, 100, &ok), sorted(rc == 0 ? gone : v->entries));
        EXPECT_TRUE(ok);
        EXPECT_EQ(TFICLOSE(h), 0);
        Tree t = checkTree(bytes("f"), GetParam().type, false);
        EXPECT_EQ(t.error, "");
        EXPECT_EQ(tf::seam::liveBlocks(), 0);
        if (!fired || HasFailure()) break;
      }
    }
  }
}

// Every entry of the thinned tree deleted in turn (leaves emptying, pages
// joining or sharing keys with a neighbour, interior entries replaced, the
// root giving way), each deletion failing at every allocation, read and
// write in turn first: the index reopened holds the entries before or
// after the deletion and is a sound tree.  In every arrangement.
TEST_P(DeleteFaultTest, EveryDeletionOfATreeIsAllOrNothing) {
  ASSERT_NO_FATAL_FAILURE(thinnedTree());
  std::vector<unsigned char> file = base_;
  Model now = entries_;
  std::mt19937 rng(21);
  std::vector<Entry> order(entries_.begin(), entries_.end());
  std::shuffle(order.begin(), order.end(), rng);
  for (const Entry &e : order) {
    Model after = now;
    after.erase(e);
    std::vector<unsigned char> done;
    for (Op op : {tf::seam::kAlloc, tf::seam::kRead, tf::seam::kWrite}) {
      for (unsigned long n = 1;; ++n) {
        SCOPED_TRACE(testing::Message()
                     << "deleting " << e.second << ", op " << op << " fails at call " << n);
        testing_support::writeFile(this->file("d"), file);
        tf::seam::reset();
        HdlNdx h = TFIOPEN(const_cast<ChrP>("d"));
        ASSERT_GT(h, 0);
        tf::seam::failAt(op, n);
        int rc = del(h, e.second);
        closeRetrying(h);
        bool fired = tf::seam::fired();
        tf::seam::reset();
        h = TFIOPEN(const_cast<ChrP>("d"));
        ASSERT_GT(h, 0);
        bool ok = false;
        std::vector<Entry> got = traverse(h, 100, &ok);
        EXPECT_TRUE(ok);
        EXPECT_TRUE(got == sorted(after) || (rc != 0 && got == sorted(now)));
        EXPECT_EQ(TFICLOSE(h), 0);
        EXPECT_EQ(checkTree(bytes("d"), GetParam().type, false).error, "");
        EXPECT_EQ(tf::seam::liveBlocks(), 0);
        if (!fired) done = bytes("d");
        if (!fired || HasFailure()) break;
      }
      if (HasFailure()) return;
    }
    file = done;
    now = after;
  }
  EXPECT_TRUE(now.empty());
}

// With changes of earlier calls still in memory, a failed deletion keeps
// them: a write that fails while the descent puts a changed page back, or
// any later call, loses neither the earlier insertion nor an entry.
TEST_P(DeleteFaultTest, FailedDeletionKeepsEarlierChanges) {
  ASSERT_NO_FATAL_FAILURE(thinnedTree());
  for (unsigned long n = 1;; ++n) {
    SCOPED_TRACE(testing::Message() << "any call fails at " << n);
    testing_support::writeFile(file("g"), base_);
    tf::seam::reset();
    HdlNdx h = TFIOPEN(const_cast<ChrP>("g"));
    ASSERT_GT(h, 0);
    Model want = entries_;
    // An insertion at the far end leaves changed pages on another path.
    ASSERT_EQ(put(h, numberKey(999, 100), 999), 0);
    want.insert({numberKey(999, 100), 999});
    tf::seam::failAnyAt(n);
    if (del(h, 5) == 0) want.erase({numberKey(5, 100), 5});
    closeRetrying(h);
    bool fired = tf::seam::fired();
    tf::seam::reset();
    h = TFIOPEN(const_cast<ChrP>("g"));
    ASSERT_GT(h, 0);
    EXPECT_EQ(traverse(h, 100), sorted(want));
    EXPECT_EQ(TFICLOSE(h), 0);
    EXPECT_EQ(checkTree(bytes("g"), GetParam().type, false).error, "");
    if (!fired || HasFailure()) break;
  }
}

// Refused calls change nothing: the codes, and the file as it was.
TEST_P(DeleteFaultTest, RefusedDeletionsChangeNothing) {
  HdlNdx h = createOpen("r", 40, true);
  ASSERT_GT(h, 0);
  for (int i = 1; i <= 30; ++i) ASSERT_EQ(put(h, numberKey(i % 7, 40), i), 0);
  ASSERT_EQ(TFICLOSE(h), 0);
  const std::vector<unsigned char> before = bytes("r");
  h = TFIOPEN(const_cast<ChrP>("r"));
  struct Case {
    const char *name;
    HdlNdx handle;
    long key;
    RNum record;
    int code;
  } cases[] = {
      {"not an open index", 9, 1, 1, TFE_IDELKEY_HANDLE},
      {"key present, other record", h, 1, 2, TFE_IDELKEY_MISSING},
      {"record present, other key", h, 2, 1, TFE_IDELKEY_MISSING},
      {"key absent", h, 8, 8, TFE_IDELKEY_MISSING},
      {"record 0", h, 0, 0, TFE_IDELKEY_MISSING},
      {"record below 0", h, 1, -1, TFE_IDELKEY_MISSING},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string key = numberKey(c.key, 40);
    EXPECT_EQ(TFIDELKEY(c.handle, key.data(), c.record), -1);
    EXPECT_EQ(TfErr, c.code);
  }
  EXPECT_EQ(traverse(h, 40).size(), 30u);
  EXPECT_EQ(TFICLOSE(h), 0);
  EXPECT_EQ(bytes("r"), before);
}

// Exact shapes: removing the last entry of a leaf rewrites the separator
// above it (with record number 0 in NDX, the record in NTX); emptying a leaf of a two-leaf root makes the
// other leaf the root; and the traversal goes on after the removed entry.
TEST_P(DeleteFaultTest, SeparatorsAndRootFollowTheLeaves) {
  if (classic()) GTEST_SKIP() << "pages as this library's own arrangement lays them out";
  for (bool dups : {false, true}) {
    SCOPED_TRACE(dups ? "duplicates" : "unique");
    std::string name = dups ? "sd" : "su";
    HdlNdx h = createOpen(name.c_str(), 40, dups);
    const int full = TfFile[h].maxent;
    for (int i = 1; i <= full + 1; ++i) ASSERT_EQ(put(h, numberKey(i, 40), 100 + i), 0);
    const int left = full / 2 + full % 2;  // the left leaf ends with key `left`
    ASSERT_EQ(TFIDELKEY(h, numberKey(left, 40).data(), 100 + left), 0);
    char buf[TF_KEY_MAX + 1];
    EXPECT_EQ(TFIGETNXT(h, buf), 100 + left + 1);
    ASSERT_EQ(TFICLOSE(h), 0);
    std::vector<unsigned char> f = bytes(name);
    Tree t = checkTree(f, GetParam().type, false);
    ASSERT_EQ(t.error, "");
    EXPECT_EQ(t.depth, 2);
    // The root's first separator names the left leaf's new last entry.
    std::size_t maxent = ntx() ? tf::getLE16(f.data() + 18) : tf::getLE16(f.data() + 14);
    std::size_t sep = t.root * pagelen() + (ntx() ? 2 * (maxent + 2) : 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(f.data() + sep + 8), 40),
              numberKey(left - 1, 40));
    EXPECT_EQ(tf::getLE32s(f.data() + sep + tf::ix::kEntRecord), ntx() ? 100 + left - 1 : 0);

    // Emptying the left leaf leaves the right one as the root.
    h = TFIOPEN(const_cast<ChrP>(name.c_str()));
    for (int i = 1; i < left; ++i) ASSERT_EQ(TFIDELKEY(h, numberKey(i, 40).data(), 100 + i), 0);
    EXPECT_EQ(TFIGETNXT(h, buf), 100 + left + 1);
    ASSERT_EQ(TFICLOSE(h), 0);
    t = checkTree(bytes(name), GetParam().type, false);
    ASSERT_EQ(t.error, "");
    EXPECT_EQ(t.depth, 1);
    EXPECT_EQ(t.root, 2);  // the right leaf of the first split
    EXPECT_EQ(t.entries.size(), static_cast<std::size_t>(full + 1 - left));
  }
}

// A walk that deletes as it goes: each entry is deleted right after the
// step that returned it, now and then, and the walk still returns every
// entry once, in order; the index keeps the others.
TEST_P(DeleteFaultTest, WalkMayDeleteAsItGoes) {
  for (int keylen : {1, 100}) {
    SCOPED_TRACE(testing::Message() << "key length " << keylen);
    std::string name = named("walk", keylen);
    HdlNdx h = createOpen(name.c_str(), keylen, true);
    Model all, kept;
    for (int i = 1; i <= 400; ++i) {
      std::string key = numberKey(i * 37 % 101, keylen);
      ASSERT_EQ(put(h, key, i), 0);
      all.insert({key, i});
    }
    std::vector<Entry> seen;
    char buf[TF_KEY_MAX + 1];
    for (RNum r = TFIGETFST(h, buf); r > 0; r = TFIGETNXT(h, buf)) {
      Entry e{std::string(buf, keylen), r};
      seen.push_back(e);
      if (r % 3 != 0) {
        ASSERT_EQ(TFIDELKEY(h, buf, r), 0) << "TfErr " << TfErr;
      } else {
        kept.insert(e);
      }
    }
    EXPECT_EQ(TfErr, 0);
    EXPECT_EQ(seen, sorted(all));
    EXPECT_EQ(traverse(h, keylen), sorted(kept));
    ASSERT_EQ(TFICLOSE(h), 0);
    EXPECT_EQ(checkTree(bytes(name), GetParam().type, false).error, "");
  }
}

// Numeric keys (NDX) are removed by their 8-byte value, negative and
// repeated ones included, through a tree of several levels.
TEST(DeleteNumericTest, KeysAreRemovedByValue) {
  testing_support::ScratchDir dir;
  TfIndexType = 0;
  HdlNdx h = createOpen("num", 8, true, 'N');
  ASSERT_GT(h, 0);
  auto value = [](int i) {
    std::string k(8, '\0');
    tf::putLEDouble(tf::bytes(k.data()), (i % 97 - 48) * 0.5);
    return k;
  };
  std::vector<Entry> want;
  for (int i = 1; i <= 600; ++i) ASSERT_EQ(put(h, value(i), i), 0);
  for (int i = 1; i <= 600; ++i) {
    if (i % 4 != 0)
      ASSERT_EQ(TFIDELKEY(h, value(i).data(), i), 0) << i << " TfErr " << TfErr;
    else
      want.emplace_back(value(i), i);
  }
  std::string gone = value(1);
  EXPECT_EQ(TFIDELKEY(h, gone.data(), 1), -1);
  EXPECT_EQ(TfErr, TFE_IDELKEY_MISSING);
  std::sort(want.begin(), want.end(), [](const Entry &a, const Entry &b) {
    double x = tf::getLEDouble(tf::bytes(a.first.data()));
    double y = tf::getLEDouble(tf::bytes(b.first.data()));
    return x < y || (x == y && a.second < b.second);
  });
  EXPECT_EQ(traverse(h, 8), want);
  ASSERT_EQ(TFICLOSE(h), 0);
  EXPECT_EQ(checkTree(testing_support::readFile("num.NDX"), false, false).error, "");
}

INSTANTIATE_TEST_SUITE_P(Formats, DeleteFaultTest, testing::Values(kNdx, kNtx, kNtxOwn),
                         formatName);

}  // namespace
}  // namespace index_test
