// The slot table: lowest free first, growing as needed with slots that
// never move, reuse, harmless double release that frees and zeroes the
// slot, the error code kept across successful calls, and the tests'
// settings reset against the initial values.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "filelib/core/core.h"
#include "filelib/core/seam.h"
#include "tests/support/settings.h"

namespace {

// Takes slots until handle `last` is taken (each test runs in a process of
// its own, so the first taken is 1).
void takeUpTo(int last) {
  for (int n = _TFGETFSTRUCT(); n < last; n = _TFGETFSTRUCT()) ASSERT_GT(n, 0);
}

TEST(Slots, LowestFreeFirstGrowingWithSlotsThatStay) {
  EXPECT_EQ(TFSLOTCOUNT(), 0);
  EXPECT_EQ(TFSLOT(1), nullptr);
  std::vector<SlotT *> seen;
  for (int expected = 1; expected <= 1000; ++expected) {
    ASSERT_EQ(_TFGETFSTRUCT(), expected);
    seen.push_back(TFSLOT(static_cast<IntT>(expected)));
    ASSERT_NE(seen.back(), nullptr);
    EXPECT_EQ(tf::handleOf(seen.back()), expected);
  }
  EXPECT_EQ(TFSLOTCOUNT(), 1000);
  for (int n = 1; n <= 1000; ++n) EXPECT_EQ(&TfFile[n], seen[static_cast<std::size_t>(n - 1)]);
  EXPECT_EQ(_TFPUTFSTRUCT(2), 0);
  EXPECT_EQ(_TFGETFSTRUCT(), 2);
  for (int n = 1; n <= 1000; ++n) _TFPUTFSTRUCT(static_cast<HdlT>(n));
  EXPECT_EQ(_TFGETFSTRUCT(), 1);
  // A handle whose slot was never made reads as free, and what is written
  // there is not kept.
  EXPECT_EQ(TFSLOT(5000), nullptr);
  TfFile[5000].kind = TF_KIND_TABLE;
  EXPECT_EQ(TfFile[5000].kind, TF_KIND_FREE);
  EXPECT_EQ(TfFile[5000].oshandle, -1);
}

TEST(Slots, ReleaseFreesWhatTheSlotOwnsAndTwiceIsHarmless) {
  tf::seam::reset();
  takeUpTo(3);
  SlotT &s = TfFile[3];
  s.kind = TF_KIND_NDX;
  s.recbuf = static_cast<ChrP>(ALLOCN(100));
  s.fields = static_cast<TvarT *>(ALLOCN(sizeof(TvarT) * 3));
  s.dict = TFDICINIT();
  s.keyexpr = static_cast<ChrP>(ALLOCN(10));
  auto *path = static_cast<NodeT *>(ALLOCN(sizeof(NodeT) * (TF_NODE_LEVELS + 1)));
  s.first = path + 1;
  s.first[0].data = static_cast<ChrP>(ALLOCN(512));
  s.offtab = static_cast<WrdT *>(ALLOCN(40));
  s.oshandle = 7;
  s.delchain = 12;
  s.trackrecs = 40;
  s.version = 0x0200;
  s.pagelen = 1024;
  std::strcpy(s.name, "LIST.DBF");
  EXPECT_EQ(tf::seam::liveBlocks(), 7);
  EXPECT_EQ(_TFPUTFSTRUCT(3), 0);
  EXPECT_EQ(tf::seam::liveBlocks(), 0);
  EXPECT_EQ(s.kind, TF_KIND_FREE);
  EXPECT_EQ(s.oshandle, -1);
  EXPECT_EQ(s.dict, nullptr);
  EXPECT_EQ(s.first, nullptr);
  // Nothing of the last user is left for the next one.
  EXPECT_EQ(s.delchain, 0);
  EXPECT_EQ(s.trackrecs, 0);
  EXPECT_EQ(s.version, 0);
  EXPECT_EQ(s.pagelen, 0);
  EXPECT_EQ(s.name[0], '\0');
  EXPECT_EQ(_TFPUTFSTRUCT(3), 0);
  EXPECT_EQ(_TFPUTFSTRUCT(0), 0);
  EXPECT_EQ(_TFPUTFSTRUCT(15), 0);
}

TEST(Slots, HandleLookupChecksRangeAndKind) {
  takeUpTo(5);
  TfFile[4].kind = TF_KIND_MEMO;
  TfFile[5].kind = TF_KIND_NTX;
  EXPECT_EQ(tf::slotOf(4, TF_KIND_MEMO), &TfFile[4]);
  EXPECT_EQ(tf::slotOf(4, TF_KIND_TABLE), nullptr);
  EXPECT_EQ(tf::slotOf(0, TF_KIND_FREE), nullptr);
  EXPECT_EQ(tf::slotOf(5000, TF_KIND_FREE), nullptr);
  EXPECT_EQ(tf::slotOf(-1, TF_KIND_FREE), nullptr);
  EXPECT_EQ(tf::indexSlotOf(5), &TfFile[5]);
  EXPECT_EQ(tf::indexSlotOf(4), nullptr);
  _TFPUTFSTRUCT(4);
  _TFPUTFSTRUCT(5);
}

TEST(Slots, ErrorCodeSurvivesSuccessfulCalls) {
  TfErr = 0;
  EXPECT_EQ(TFLOPEN(const_cast<StrP>("/nonexistent/dir/file")), -1);
  EXPECT_EQ(TfErr, TFE_LOPEN);
  char b[4];
  EXPECT_EQ(_TFLNG2IEEE(5, b), 0);
  AnyP block = ALLOCN(1);
  EXPECT_NE(block, nullptr);
  FREEN(block);
  // The code is still that of the failed open: success does not clear it, so a caller must set
  // TfErr to 0 first or read it only after a failure.
  EXPECT_EQ(TfErr, TFE_LOPEN);
}

// Every setting and the error code, for comparing.
struct Settings {
  int err;
  FlgT memo, exts, bufs, autoFlush, flushGet, track;
  WrdT permit, mode;
  BytT type;
  bool operator==(const Settings &) const = default;
};

// The values are matched to the members of Settings by position, so a new setting has to go into
// both in the same place.
Settings current() {
  return {TfErr,      TfForceMemo,    TfForceExts,  TfForceBufs, TfAutoFlush,
          TfFlushGet, TfTrackDeletes, TfFilePermit, TfFileMode,  TfIndexType};
}

// Taken before main, when the settings hold their initial values whatever
// the tests do later.
const Settings atProgramStart = current();

TEST(Settings, TestResetRestoresTheInitialValues) {
  TfForceMemo = TfForceExts = TfForceBufs = TfAutoFlush = TfFlushGet = TfTrackDeletes = 7;
  TfFilePermit = TfFileMode = 7;
  TfIndexType = 7;
  TfErr = 7;
  testing_support::initialSettings();
  EXPECT_TRUE(current() == atProgramStart);
}

TEST(Errors, EveryCodeHasItsText) {
// TF_ERROR_CODES expands this once per row, so a new code is checked without a change here. The
// value column is not compared, hence the two numbers pinned below.
#define CHECK_ROW(value, name, text) EXPECT_STREQ(TFERRTEXT(name), text);
  TF_ERROR_CODES(CHECK_ROW)
#undef CHECK_ROW
  EXPECT_STREQ(TFERRTEXT(12345), "unknown error code");
  EXPECT_EQ(TFE_DOPEN_VERSION, 703);
  EXPECT_EQ(TFE_NODE_READ, 3002);
}

}  // namespace
