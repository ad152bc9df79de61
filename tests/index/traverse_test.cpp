// traverse_test.cpp - the traversal at its edges, as scripts of calls with
// their expected results: empty index, first step without TFIGETFST, the
// end and a restart, steps after insertions, equal keys, a failed step; and
// the handle checks of every public operation.
#include <cstring>

#include "tests/index/call_script.h"
#include "tests/index/index_fixture.h"

namespace index_test {
namespace {

const Script kScripts[] = {
    {"empty", {}, {{kFst, 0, 0, -1, TFE_IDESCEND_EMPTY, 0}, {kNxt, 0, 0, 0, 0, 0}}},
    {"next_without_first",
     {{10, 1}, {20, 2}, {30, 3}},
     {{kReopen, 0, 0, 0, 0, 0}, {kNxt, 0, 0, 1, 0, 10}, {kNxt, 0, 0, 2, 0, 20}}},
    {"end_and_restart",
     {{10, 1}, {20, 2}, {30, 3}},
     {{kFst, 0, 0, 1, 0, 10},
      {kNxt, 0, 0, 2, 0, 20},
      {kNxt, 0, 0, 3, 0, 30},
      {kNxt, 0, 0, 0, 0, 30},
      {kNxt, 0, 0, 0, 0, 30},
      {kFst, 0, 0, 1, 0, 10}}},
    {"after_insert",
     {{10, 1}, {20, 2}, {30, 3}},
     {{kPut, 15, 4, 0, 0, 0},
      {kNxt, 0, 0, 2, 0, 20},
      {kPut, 40, 5, 0, 0, 0},
      {kNxt, 0, 0, 0, 0, 20}}},
    {"before_insert",
     {{10, 1}, {20, 2}, {30, 3}},
     {{kPut, 25, 4, 0, 0, 0},
      {kPrv, 0, 0, 2, 0, 20},
      {kPut, 5, 5, 0, 0, 0},
      {kPrv, 0, 0, 0, 0, 20}}},
    {"insert_after_end",
     {{10, 1}, {20, 2}, {30, 3}},
     {{kFst, 0, 0, 1, 0, 10},
      {kNxt, 0, 0, 2, 0, 20},
      {kNxt, 0, 0, 3, 0, 30},
      {kNxt, 0, 0, 0, 0, 30},
      {kPut, 25, 6, 0, 0, 0},
      {kNxt, 0, 0, 3, 0, 30}}},
    {"equal_keys_by_record",
     {},
     {{kPut, 5, 7, 0, 0, 0},
      {kPut, 5, 3, 0, 0, 0},
      {kPut, 5, 5, 0, 0, 0},
      {kPut, 5, 5, 0, 0, 0},
      {kFst, 0, 0, 3, 0, 5},
      {kNxt, 0, 0, 5, 0, 5},
      {kNxt, 0, 0, 7, 0, 5},
      {kNxt, 0, 0, 0, 0, 5}}},
    {"bad_record_number",
     {{10, 1}},
     {{kPut, 20, 0, -1, TFE_IPUTKEY_RECNO, 0},
      {kPut, 20, -5, -1, TFE_IPUTKEY_RECNO, 0},
      {kNxt, 0, 0, 1, 0, 10},
      {kNxt, 0, 0, 0, 0, 10}}},
};

class TraverseTest : public FormatTest {};

TEST_P(TraverseTest, Scripts) { runScripts(std::begin(kScripts), std::end(kScripts)); }

// A step whose page read fails reports 3002; the next step starts over at
// the first entry, and the whole index still reads back.
TEST_P(TraverseTest, FailedStepStartsOver) {
  HdlNdx h = createOpen("f", 40, false);
  for (int i = 1; i <= 60; ++i) ASSERT_EQ(put(h, numberKey(i, 40), i), 0);
  ASSERT_EQ(TFICLOSE(h), 0);
  h = TFIOPEN((ChrP) "f");
  char buf[41];
  ASSERT_EQ(TFIGETFST(h, buf), 1);
  tf::seam::failAt(tf::seam::kRead, 1);
  RNum r = 1;
  int steps = 0;
  while (r > 0 && steps < 100) {
    r = TFIGETNXT(h, buf);
    ++steps;
  }
  ASSERT_EQ(r, -1);
  EXPECT_EQ(TfErr, TFE_NODE_READ);
  EXPECT_EQ(TFIGETNXT(h, buf), 1);
  std::vector<Entry> all = traverse(h, 40);
  EXPECT_EQ(all.size(), 60u);
  EXPECT_EQ(TFICLOSE(h), 0);
}

// A walk may remove the entry it just returned and go on in either
// direction: the next step gives the entry after the removed one going
// forwards and the one before it going backwards, across leaves too.
TEST_P(TraverseTest, WalksThatDeleteAsTheyGoVisitEveryEntry) {
  constexpr RNum kKeys = 300;
  char buf[41];
  for (bool backwards : {false, true}) {
    SCOPED_TRACE(backwards ? "backwards" : "forwards");
    HdlNdx h = createOpen(backwards ? "back" : "fore", 40, false);
    for (RNum i = 1; i <= kKeys; ++i) ASSERT_EQ(put(h, numberKey(i, 40), i), 0);
    RNum want = backwards ? kKeys : 1;
    RNum r = backwards ? TFIGETLST(h, buf) : TFIGETFST(h, buf);
    for (; r > 0; r = backwards ? TFIGETPRV(h, buf) : TFIGETNXT(h, buf)) {
      ASSERT_EQ(r, want);
      ASSERT_EQ(TFIDELKEY(h, buf, r), 0) << TfErr;
      want += backwards ? -1 : 1;
    }
    EXPECT_EQ(r, 0);
    EXPECT_EQ(want, backwards ? 0 : kKeys + 1);
    EXPECT_TRUE(traverse(h, 40).empty());
    EXPECT_EQ(TFICLOSE(h), 0);
  }

  // Steps of both directions around removed entries in the middle.
  HdlNdx h = createOpen("mid", 40, false);
  for (RNum i = 1; i <= 10; ++i) ASSERT_EQ(put(h, numberKey(i, 40), i), 0);
  ASSERT_EQ(TFIDELKEY(h, numberKey(4, 40).data(), 4), 0);
  EXPECT_EQ(TFIGETPRV(h, buf), 3);
  EXPECT_EQ(TFIGETNXT(h, buf), 5);
  ASSERT_EQ(TFIDELKEY(h, numberKey(5, 40).data(), 5), 0);
  EXPECT_EQ(TFIGETNXT(h, buf), 6);
  ASSERT_EQ(TFIDELKEY(h, numberKey(6, 40).data(), 6), 0);
  EXPECT_EQ(TFIGETPRV(h, buf), 3);
  ASSERT_EQ(TFIDELKEY(h, numberKey(1, 40).data(), 1), 0);
  EXPECT_EQ(TFIGETPRV(h, buf), 0);
  EXPECT_EQ(TFIGETNXT(h, buf), 2);
  ASSERT_EQ(TFIDELKEY(h, numberKey(10, 40).data(), 10), 0);
  EXPECT_EQ(TFIGETNXT(h, buf), 0);
  EXPECT_EQ(TFIGETPRV(h, buf), 9);
  EXPECT_EQ(TFICLOSE(h), 0);
}

// With TfFlushGet, the pages changed by insertions reach the file before a
// traversal step runs; with TfAutoFlush, after each insertion.
TEST_P(TraverseTest, FlushSettingsWriteBeforeTheStep) {
  for (int setting = 0; setting < 2; ++setting) {
    SCOPED_TRACE(setting == 0 ? "TfFlushGet" : "TfAutoFlush");
    std::string name = named("fl", setting);
    HdlNdx h = createOpen(name.c_str(), 40, false);
    (setting == 0 ? TfFlushGet : TfAutoFlush) = 1;
    for (int i = 1; i <= 25; ++i) ASSERT_EQ(put(h, numberKey(i, 40), i), 0);
    char buf[41];
    if (setting == 0) {
      ASSERT_EQ(TFIGETFST(h, buf), 1);
    }
    Tree t = checkTree(bytes(name), GetParam().type, true);
    EXPECT_EQ(t.error, "");
    EXPECT_EQ(t.entries.size(), 25u);
    TfFlushGet = TfAutoFlush = 0;
    EXPECT_EQ(TFICLOSE(h), 0);
  }
}

// Every public operation checks its handle; a refused call changes nothing.
TEST_P(TraverseTest, HandleChecks) {
  HdlNdx h = createOpen("h", 8, false);
  ASSERT_GT(h, 0);
  char buf[TF_KEY_MAX + 1];
  for (HdlNdx bad : {HdlNdx(0), HdlNdx(-1), HdlNdx(15), HdlNdx(h + 1)}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(TFIGETFST(bad, buf), -1);
    EXPECT_EQ(TfErr, TFE_IGETFST_HANDLE);
    EXPECT_EQ(TFIGETNXT(bad, buf), -1);
    EXPECT_EQ(TfErr, TFE_IGETNXT_HANDLE);
    EXPECT_EQ(TFIPUTKEY(bad, (ChrP) "ABCDEFGH", 1), -1);
    EXPECT_EQ(TfErr, TFE_IPUTKEY_HANDLE);
    EXPECT_EQ(TFIFLUSH(bad), -1);
    EXPECT_EQ(TfErr, TFE_IFLUSH_HANDLE);
    EXPECT_EQ(TFICLOSE(bad), -1);
    EXPECT_EQ(TfErr, TFE_ICLOSE_HANDLE);
  }
  // A table's slot is no index either.
  TfFile[h + 1].kind = TF_KIND_TABLE;
  EXPECT_EQ(TFICLOSE(HdlNdx(h + 1)), -1);
  EXPECT_EQ(TfErr, TFE_ICLOSE_HANDLE);
  TfFile[h + 1].kind = TF_KIND_FREE;
  EXPECT_STREQ(TfFile[h].name, file("h").c_str());
  EXPECT_EQ(TFIFLUSH(h), 0);
  EXPECT_EQ(TFICLOSE(h), 0);
  EXPECT_EQ(TFICLOSE(h), -1);
  EXPECT_EQ(TfErr, TFE_ICLOSE_HANDLE);
}

// A thousand indexes open at once, each with a handle of its own.
TEST_P(TraverseTest, AThousandOpenAtOnce) {
  testing_support::allowOpenFiles(1100);
  ASSERT_EQ(TFICREATE((ChrP) "many", 8, 'C', 0, (ChrP) "K"), 0);
  std::vector<HdlNdx> open;
  for (int i = 0; i < 1000; ++i) {
    open.push_back(TFIOPEN((ChrP) "many"));
    ASSERT_EQ(open.back(), i + 1) << TfErr;
  }
  for (HdlNdx h : open) EXPECT_EQ(TFICLOSE(h), 0);
  // Opened and only read: the file is unchanged.
  EXPECT_EQ(bytes("many").size(), 2 * pagelen());
}

INSTANTIATE_TEST_SUITE_P(Formats, TraverseTest, testing::Values(kNdx, kNtx, kNtxOwn), formatName);

}  // namespace
}  // namespace index_test
