// fault_test.cpp - allocation and I/O failures through the fault seam: the
// exact codes of a failing split, no acknowledged key lost whichever call
// fails during a run of insertions, failed flushes that keep the file open,
// and the create and open paths failing at every call in turn without
// leaking slots or blocks.
#include <algorithm>
#include <random>

#include "filelib/core/core.h"
#include "tests/index/index_fixture.h"

namespace index_test {
namespace {

using tf::seam::Op;

class FaultTest : public FormatTest {};

// The first split of a full root leaf, failing at each of the calls it
// makes: it reports its code and leaves the index as it was, so the same
// insertion succeeds afterwards and the file is a sound tree.
TEST_P(FaultTest, FailedSplitLeavesIndexAsItWas) {
  if (classic()) GTEST_SKIP() << "pages as this library's own arrangement lays them out";
  struct Case {
    Op op;
    unsigned long n;
    int code;
  } cases[] = {
      {tf::seam::kAlloc, 1, TFE_IPUTKEY_NOMEM},       // work buffer
      {tf::seam::kAlloc, 2, TFE_IPUTKEY_NOMEMROOT},   // new root's level
      {tf::seam::kWrite, 1, TFE_IPUTKEY_WRITERIGHT},  // right page
      {tf::seam::kWrite, 2, TFE_IPUTKEY_WRITERIGHT},  // new root
      {tf::seam::kWrite, 3, TFE_IPUTKEY_WRITELEFT},   // left page
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "op " << c.op << " call " << c.n);
    std::string name = named("s", c.op * 10L + static_cast<long>(c.n));
    HdlNdx h = createOpen(name.c_str(), 40, false);
    const int full = TfFile[h].maxent;
    for (int i = 1; i <= full; ++i) ASSERT_EQ(put(h, numberKey(i, 40), i), 0);
    if (ntx() && c.op == tf::seam::kAlloc) {
      // NTX takes its offset table on the first page write; have it now.
      ASSERT_EQ(TFIFLUSH(h), 0);
    }
    tf::seam::failAt(c.op, c.n);
    EXPECT_EQ(put(h, numberKey(full + 1, 40), full + 1), -1);
    EXPECT_EQ(TfErr, c.code);
    EXPECT_EQ(TfFile[h].root, 1);
    EXPECT_EQ(TfFile[h].pages, 2);
    tf::seam::reset();
    EXPECT_EQ(put(h, numberKey(full + 1, 40), full + 1), 0);
    EXPECT_EQ(TFICLOSE(h), 0);
    Tree t = checkTree(bytes(name), GetParam().type, !ntx());
    EXPECT_EQ(t.error, "");
    EXPECT_EQ(t.entries.size(), static_cast<std::size_t>(full + 1));
    EXPECT_EQ(t.root, 3);
    EXPECT_EQ(tf::seam::liveBlocks(), 0);
  }
}

// For n = 1, 2, 3, ...: the n-th call of one kind fails during a run of
// random insertions (the failure is not repeated).  With key length 100 the
// pages hold 4 (NDX) or 7 (NTX) keys, so splits cascade up several levels.  Every key whose
// insertion returned 0 is in the file after close and reopen, no other key
// is, and the file is a sound tree.
void runWithFailure(const FormatTest &t, Op op, int type, int keylen) {
  std::mt19937 rng(7);
  std::vector<int> order(keylen >= 100 ? 120 : 220);
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i + 1);
  std::shuffle(order.begin(), order.end(), rng);
  for (unsigned long n = 1;; ++n) {
    SCOPED_TRACE(testing::Message()
                 << "op " << op << " fails at call " << n << ", key length " << keylen);
    std::string name = named(named("run", keylen).append("_").c_str(), static_cast<long>(n));
    HdlNdx h = createOpen(name.c_str(), keylen, false);
    ASSERT_GT(h, 0);
    tf::seam::reset();
    tf::seam::failAt(op, n);
    Model acked;
    for (int i : order) {
      std::string key = numberKey(i * 7919L % 100003, keylen);
      if (put(h, key, i) == 0) acked.insert({key, i});
    }
    if (TFICLOSE(h) != 0) {
      // A failed flush or header rewrite keeps the slot; the next close
      // finishes the work.
      ASSERT_TRUE(tf::indexSlotOf(h) != nullptr) << "TfErr " << TfErr;
      ASSERT_EQ(TFICLOSE(h), 0) << "TfErr " << TfErr;
    }
    bool fired = tf::seam::fired();
    tf::seam::reset();
    h = TFIOPEN(const_cast<ChrP>(name.c_str()));
    ASSERT_GT(h, 0);
    bool ok = false;
    std::vector<Entry> got = traverse(h, keylen, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(got, sorted(acked));
    EXPECT_EQ(TFICLOSE(h), 0);
    Tree tree = checkTree(testing_support::readFile(t.file(name)), type, false);
    EXPECT_EQ(tree.error, "");
    EXPECT_EQ(tf::seam::liveBlocks(), 0);
    if (!fired || testing::Test::HasFailure()) {
      testing::Test::RecordProperty(named("runs", keylen), static_cast<int>(n));
      break;
    }
  }
}

TEST_P(FaultTest, NoAcknowledgedKeyIsLostWhenAWriteFails) {
  // Short pages make deep trees: splits cascade and read subtrees.
  for (int keylen : {10, 100}) runWithFailure(*this, tf::seam::kWrite, GetParam().type, keylen);
}
TEST_P(FaultTest, NoAcknowledgedKeyIsLostWhenAReadFails) {
  // Short pages make deep trees: splits cascade and read subtrees.
  for (int keylen : {10, 100}) runWithFailure(*this, tf::seam::kRead, GetParam().type, keylen);
}
TEST_P(FaultTest, NoAcknowledgedKeyIsLostWhenMemoryRunsOut) {
  // Short pages make deep trees: splits cascade and read subtrees.
  for (int keylen : {10, 100}) runWithFailure(*this, tf::seam::kAlloc, GetParam().type, keylen);
}

// A refused duplicate keeps the changed pages of earlier insertions.
TEST_P(FaultTest, RefusedDuplicateKeepsEarlierKeys) {
  HdlNdx h = createOpen("dup", 40, false);
  ASSERT_EQ(put(h, numberKey(1, 40), 1), 0);
  ASSERT_EQ(put(h, numberKey(2, 40), 2), 0);
  const std::vector<unsigned char> before = bytes("dup");
  EXPECT_EQ(put(h, numberKey(1, 40), 9), -1);
  EXPECT_EQ(TfErr, TFE_IPUTKEY_DUPLICATE);
  EXPECT_EQ(bytes("dup"), before);
  ASSERT_EQ(TFICLOSE(h), 0);
  Tree t = checkTree(bytes("dup"), GetParam().type, true);
  EXPECT_EQ(t.entries.size(), 2u);
}

// Creating and opening fail at every call in turn with their own codes,
// leave no slot taken and no block allocated.
TEST_P(FaultTest, CreateAndOpenFailAtEveryCall) {
  const std::vector<int> createCodes = {TFE_ICREATE_CREATE, TFE_ICREATE_CLOSE1, TFE_ICREATE_OPEN,
                                        TFE_ICREATE_HEADER, TFE_ICREATE_ROOT,   TFE_ICREATE_CLOSE};
  for (unsigned long n = 1;; ++n) {
    SCOPED_TRACE(testing::Message() << "create, call " << n);
    tf::seam::reset();
    tf::seam::failAnyAt(n);
    int rc = TFICREATE((ChrP) "c", 40, 'C', 0, (ChrP) "UPPER(BBSNAME)");
    bool fired = tf::seam::fired();
    tf::seam::reset();
    if (rc == 0) {
      if (!fired) break;
      continue;  // the failed call was one the creation does not depend on
    }
    EXPECT_NE(std::find(createCodes.begin(), createCodes.end(), TfErr), createCodes.end()) << TfErr;
    EXPECT_EQ(tf::seam::liveBlocks(), 0);
  }
  const std::vector<int> openCodes = {TFE_IOPEN_OPEN, TFE_IOPEN_HEADER, TFE_LREAD,
                                      TFE_ICLOSE_CLOSE};
  for (unsigned long n = 1;; ++n) {
    SCOPED_TRACE(testing::Message() << "open, call " << n);
    tf::seam::reset();
    tf::seam::failAnyAt(n);
    HdlNdx h = TFIOPEN((ChrP) "c");
    bool fired = tf::seam::fired();
    tf::seam::reset();
    if (h > 0) {
      EXPECT_EQ(TFICLOSE(h), 0);
      if (!fired) break;
      continue;  // the failed call was one the open does not depend on
    }
    EXPECT_NE(std::find(openCodes.begin(), openCodes.end(), TfErr), openCodes.end()) << TfErr;
    EXPECT_EQ(TfFile[1].kind, TF_KIND_FREE);
    EXPECT_EQ(tf::seam::liveBlocks(), 0);
  }
}

// A failed flush on close keeps the file open and the slot in use; the
// next close writes everything.
TEST_P(FaultTest, FailedCloseKeepsTheSlot) {
  HdlNdx h = createOpen("fc", 40, false);
  for (int i = 1; i <= 5; ++i) ASSERT_EQ(put(h, numberKey(i, 40), i), 0);
  tf::seam::failAt(tf::seam::kWrite, 1);
  EXPECT_EQ(TFICLOSE(h), -1);
  EXPECT_EQ(TfErr, TFE_ICLOSE_FLUSH);
  ASSERT_TRUE(tf::indexSlotOf(h) != nullptr);
  EXPECT_EQ(TFIFLUSH(h), 0);
  tf::seam::failAt(tf::seam::kClose, 1);
  EXPECT_EQ(TFICLOSE(h), -1);
  EXPECT_EQ(TfErr, TFE_ICLOSE_CLOSE);
  EXPECT_TRUE(tf::indexSlotOf(h) == nullptr);  // the descriptor is gone
  tf::seam::reset();
  Tree t = checkTree(bytes("fc"), GetParam().type, true);
  EXPECT_EQ(t.entries.size(), 5u);
  EXPECT_EQ(tf::seam::liveBlocks(), 0);
}

// With TfAutoFlush, a flush that fails after a successful insertion shows
// only in TfErr; the key is in and reaches the file with the next flush.
TEST_P(FaultTest, FailedAutoFlushKeepsTheInsertion) {
  HdlNdx h = createOpen("af", 40, false);
  TfAutoFlush = 1;
  ASSERT_EQ(put(h, numberKey(1, 40), 1), 0);
  tf::seam::failAt(tf::seam::kWrite, 1);
  EXPECT_EQ(put(h, numberKey(2, 40), 2), 0);
  EXPECT_EQ(TfErr, TFE_IFLUSH_WRITE);
  tf::seam::reset();
  ASSERT_EQ(put(h, numberKey(3, 40), 3), 0);
  EXPECT_EQ(TfErr, 0);
  Tree t = checkTree(bytes("af"), GetParam().type, true);
  EXPECT_EQ(t.entries.size(), 3u);
  EXPECT_EQ(TFICLOSE(h), 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, FaultTest, testing::Values(kNdx, kNtx, kNtxOwn), formatName);

}  // namespace
}  // namespace index_test
