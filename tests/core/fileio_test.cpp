// Positioned transfers, positions and lengths, the access flags and the
// failures the fault seam produces.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "filelib/core/seam.h"
#include "filelib/filelib.h"
#include "tests/support/scratch.h"

namespace {

using testing_support::ScratchDir;
namespace seam = tf::seam;

// Drives the TFL file calls on real files in a scratch directory and checks their results together
// with the code left in TfErr. createWith supplies the starting file and hands over an open
// handle, which the calling test must close. The fault seam keeps its counts and armed failures
// between calls, so tests that use it reset it first, and those that arm a failure reset it again
// at the end.
HdlT createWith(const char *name, const char *bytes, LenT n) {
  HdlT h = TFLCREATE(const_cast<StrP>(name));
  EXPECT_GE(h, 0);
  if (n > 0) {
    EXPECT_EQ(TFLWRITE(h, 0, const_cast<char *>(bytes), n), n);
  }
  return h;
}

TEST(FileIo, ReadAtEndOfFileIsShortNotFailure) {
  ScratchDir dir;
  HdlT h = createWith("empty", nullptr, 0);
  char buf[16];
  EXPECT_EQ(TFLREAD(h, 0, buf, sizeof buf), 0);
  ASSERT_EQ(TFLWRITE(h, 0, const_cast<char *>("abcdef"), 6), 6);
  EXPECT_EQ(TFLREAD(h, 4, buf, sizeof buf), 2);
  EXPECT_EQ(0, std::memcmp(buf, "ef", 2));
  EXPECT_EQ(TFLCLOSE(h), 0);
}

TEST(FileIo, PositionMinusOneContinuesWhereTheFileStands) {
  ScratchDir dir;
  char data[64];
  // Each byte holds its own offset, so buf[0] tells where a read began: 32 after the first 32
  // bytes, then 40 after eight more.
  for (int i = 0; i < 64; ++i) data[i] = static_cast<char>(i);
  HdlT h = createWith("f", data, 64);
  char buf[32];
  ASSERT_EQ(TFLREAD(h, 0, buf, 32), 32);
  EXPECT_EQ(TFLTELL(h), 32);
  ASSERT_EQ(TFLREAD(h, -1, buf, 8), 8);
  EXPECT_EQ(buf[0], 32);
  // The length leaves the position where it was.
  EXPECT_EQ(TFLFLEN(h), 64);
  ASSERT_EQ(TFLREAD(h, -1, buf, 4), 4);
  EXPECT_EQ(buf[0], 40);
  // Four before the end of 64 is 60, and two further is 62; the two bytes written there fill 62
  // and 63, so the length stays 64.
  EXPECT_EQ(TFLSEEK(h, -4, 2), 60);
  EXPECT_EQ(TFLSEEK(h, 2, 1), 62);
  ASSERT_EQ(TFLWRITE(h, -1, const_cast<char *>("zz"), 2), 2);
  EXPECT_EQ(TFLFLEN(h), 64);
  EXPECT_EQ(TFLCLOSE(h), 0);
}

TEST(FileIo, PositionedTransfersNeedOneSystemCallEach) {
  ScratchDir dir;
  HdlT h = createWith("f", "0123456789", 10);
  // Clears what the set-up counted, so that the five reads below stand alone.
  seam::reset();
  char buf[4];
  for (int i = 0; i < 5; ++i) ASSERT_EQ(TFLREAD(h, i * 2, buf, 2), 2);
  EXPECT_EQ(seam::calls(seam::kRead), 5u);
  EXPECT_EQ(seam::calls(seam::kSeek), 0u);
  EXPECT_EQ(TFLCLOSE(h), 0);
}

// Positions past 2 and 4 GiB are ordinary ones (the file stays sparse);
// only what PosT cannot hold fails, never wrapping.
TEST(FileIo, PositionsPastFourGibibytesWorkAndBeyondPosTFail) {
  ScratchDir dir;
  HdlT h = createWith("f", "x", 1);
  const PosT kMax = std::numeric_limits<PosT>::max();
  const PosT kFive = PosT{5} << 30;
  for (PosT at : {PosT{0x7FFFFFF8}, PosT{0xFFFFFFF8}, kFive}) {
    char out[16] = "sixteen bytes..";
    char in[16] = {};
    ASSERT_EQ(TFLWRITE(h, at, out, 16), 16) << at;
    EXPECT_EQ(TFLTELL(h), at + 16);
    ASSERT_EQ(TFLREAD(h, at, in, 16), 16) << at;
    EXPECT_EQ(std::memcmp(in, out, 16), 0) << at;
  }
  EXPECT_EQ(TFLFLEN(h), kFive + 16);
  EXPECT_EQ(TFLSEEK(h, 0, 2), kFive + 16);
  char buf[16];
  ASSERT_EQ(TFLSEEK(h, kMax - 8, 0), kMax - 8);
  EXPECT_EQ(TFLREAD(h, -1, buf, 16), -1);
  EXPECT_EQ(TfErr, TFE_LREAD_SEEK);
  EXPECT_EQ(TFLWRITE(h, kMax - 8, buf, 16), -1);
  EXPECT_EQ(TfErr, TFE_LWRITE_SEEK);
  EXPECT_EQ(TFLSEEK(h, kMax, 1), -1);
  EXPECT_EQ(TfErr, TFE_LSEEK);
  EXPECT_EQ(TFLSEEK(h, kMax, 2), -1);
  EXPECT_EQ(TFLSEEK(h, -(kFive + 17), 2), -1);
  EXPECT_EQ(TFLCLOSE(h), 0);
}

TEST(FileIo, CreateTruncatesAndOpenDoesNotCreate) {
  ScratchDir dir;
  HdlT h = createWith("f", "hello", 5);
  EXPECT_EQ(TFLCLOSE(h), 0);
  h = TFLCREATE(const_cast<StrP>("f"));
  ASSERT_GE(h, 0);
  EXPECT_EQ(TFLFLEN(h), 0);
  EXPECT_EQ(TFLCLOSE(h), 0);
  EXPECT_EQ(TFLOPEN(const_cast<StrP>("missing")), -1);
  EXPECT_EQ(TfErr, TFE_LOPEN);
  EXPECT_FALSE(std::filesystem::exists("missing"));
}

TEST(FileIo, NewFilesAreOrdinaryWritableFilesUnderTheUmask) {
  ScratchDir dir;
  // Fixes the mask so that the expected 0644 does not depend on the environment; it matters only
  // while the file is created.
  mode_t old = umask(022);
  HdlT h = createWith("f", nullptr, 0);
  umask(old);
  EXPECT_EQ(TFLCLOSE(h), 0);
  struct stat st;
  ASSERT_EQ(stat("f", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(FileIo, AccessFlagsFollowTheModeSetting) {
  ScratchDir dir;
  EXPECT_EQ(TFLCLOSE(createWith("f", "abc", 3)), 0);
  const WrdT saved = TfFileMode;
  TfFileMode = TF_MODE_BINARY | TF_MODE_RDONLY;
  HdlT h = TFLOPEN(const_cast<StrP>("f"));
  ASSERT_GE(h, 0);
  // The read-only open itself succeeds; it is the write that gets refused.
  EXPECT_EQ(TFLWRITE(h, 0, const_cast<char *>("x"), 1), -1);
  EXPECT_EQ(TfErr, TFE_LWRITE);
  EXPECT_EQ(TFLCLOSE(h), 0);
  // Create and truncate through the mode, with the permission setting.
  TfFileMode = TF_MODE_BINARY | TF_MODE_RDWR | TF_MODE_CREATE | TF_MODE_TRUNC;
  h = TFLOPEN(const_cast<StrP>("f"));
  ASSERT_GE(h, 0);
  EXPECT_EQ(TFLFLEN(h), 0);
  EXPECT_EQ(TFLCLOSE(h), 0);
  // Without this, later opens in the process would create and truncate.
  TfFileMode = saved;
}

TEST(FileIo, FailuresThroughTheSeamGiveTheLayerCodes) {
  ScratchDir dir;
  struct Case {
    seam::Op op;
    int code;
  } cases[] = {
      {seam::kCreate, TFE_LCREATE}, {seam::kOpen, TFE_LOPEN}, {seam::kRead, TFE_LREAD},
      {seam::kWrite, TFE_LWRITE},   {seam::kSeek, TFE_LSEEK}, {seam::kClose, TFE_LCLOSE},
  };
  EXPECT_EQ(TFLCLOSE(createWith("f", "abc", 3)), 0);
  for (const Case &c : cases) {
    seam::reset();
    seam::failAt(c.op, 1);
    // Cleared so that a code left by the previous case cannot satisfy the check.
    TfErr = 0;
    char buf[4];
    HdlT h = -1;
    int result = 0;
    switch (c.op) {
      case seam::kCreate:
        result = TFLCREATE(const_cast<StrP>("g"));
        break;
      case seam::kOpen:
        result = TFLOPEN(const_cast<StrP>("f"));
        break;
      default:
        // These operations need an open handle, so the failure armed above is dropped while the
        // file is opened, then armed again for the call under test.
        seam::reset();
        h = TFLOPEN(const_cast<StrP>("f"));
        ASSERT_GE(h, 0);
        seam::failAt(c.op, 1);
        if (c.op == seam::kRead) result = TFLREAD(h, 0, buf, 3);
        if (c.op == seam::kWrite) result = TFLWRITE(h, 0, buf, 3);
        if (c.op == seam::kSeek) result = TFLSEEK(h, 0, 2);
        if (c.op == seam::kClose) result = TFLCLOSE(h);
        break;
    }
    EXPECT_EQ(result, -1) << c.code;
    EXPECT_EQ(TfErr, c.code);
    EXPECT_TRUE(seam::fired());
    seam::reset();
    // The create and open cases leave h at -1, and the close case has already used up its handle.
    if (h >= 0 && c.op != seam::kClose) {
      EXPECT_EQ(TFLCLOSE(h), 0);
    }
  }
}

TEST(FileIo, AllocationFailsAtTheNthCall) {
  seam::reset();
  // Only the second allocation fails, so a and c remain as the two live blocks.
  seam::failAt(seam::kAlloc, 2);
  AnyP a = ALLOCN(10);
  AnyP b = ALLOCN(10);
  // 65536 is one more than 16 bits can hold; touching the last byte shows that the size was not
  // cut and the block comes zeroed.
  AnyP c = ALLOCN(65536);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(b, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(static_cast<unsigned char *>(c)[65535], 0);
  EXPECT_EQ(seam::liveBlocks(), 2);
  FREEN(a);
  FREEN(c);
  FREEN(nullptr);
  EXPECT_EQ(seam::liveBlocks(), 0);
  seam::reset();
}

TEST(FileIo, DiskFullIsAFailureNotAShortWrite) {
  ScratchDir dir;
  HdlT h = createWith("f", nullptr, 0);
  ASSERT_GE(h, 0);
  int full = ::open("/dev/full", O_WRONLY);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  // Puts the full device behind the descriptor number h already holds, so the layer's own write
  // meets the error; h stays open when the extra descriptor is closed.
  ASSERT_EQ(dup2(full, h), h);
  ::close(full);
  char buf[512] = {};
  EXPECT_EQ(TFLWRITE(h, -1, buf, sizeof buf), -1);
  EXPECT_EQ(TfErr, TFE_LWRITE);
  EXPECT_EQ(TFLCLOSE(h), 0);
}

}  // namespace

// The calls by name keep, beside errno, the file they failed on, as the
// first failure of the call (TFERRNO, TFERRFILE); a name already gone is
// no failure of a deletion's caller and leaves no cause.
TEST(FileIo, CallsByNameNameTheFileTheyFailedOn) {
  ScratchDir dir;
  testing_support::writeFile("here", {1});
  ASSERT_EQ(::mkdir("sub", 0755), 0);
  struct Case {
    const char *what;
    IntT (*call)();
    int sysErrno;
    const char *file;  // null: no cause
  } cases[] = {
      {"rename of a missing file",
       [] { return TFLRENAME(const_cast<StrP>("gone"), const_cast<StrP>("x")); }, ENOENT, "gone"},
      {"link over an existing name",
       [] { return TFLLINK(const_cast<StrP>("here"), const_cast<StrP>("here")); }, EEXIST, "here"},
      {"delete of a directory", [] { return TFLDELETE(const_cast<StrP>("sub")); }, EISDIR, "sub"},
      {"delete of a missing file", [] { return TFLDELETE(const_cast<StrP>("gone")); }, 0, nullptr},
      {"forcing a missing directory", [] { return TFLSYNCDIR(const_cast<StrP>("nodir/t.dbf")); },
       ENOENT, "nodir"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TFERRCLEAR();
    EXPECT_EQ(c.call(), -1);
    EXPECT_EQ(TFERRNO(), c.sysErrno);
    EXPECT_STREQ(TFERRFILE(), c.file == nullptr ? "" : c.file);
  }
}

// A file created here is checked by the name it was created under in the
// directory it was created in: the same relative name after a change of
// working directory is another file and opens as any file does, while
// another file with two names under the name itself is still refused.
TEST(FileIo, ACreatedNameIsCheckedOnlyInItsOwnDirectory) {
  ScratchDir dir;
  HdlT h = createWith("f", "hello", 5);
  ASSERT_EQ(TFLCLOSE(h), 0);
  ASSERT_EQ(mkdir("elsewhere", 0700), 0);
  ASSERT_EQ(chdir("elsewhere"), 0);
  auto twoNames = [] {
    std::remove("f");
    std::remove("g");
    int fd = open("f", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(close(fd), 0);
    ASSERT_EQ(link("f", "g"), 0);
  };
  twoNames();
  h = TFLOPEN(const_cast<StrP>("f"));
  EXPECT_GE(h, 0) << TfErr << " " << TFERRNO();
  if (h >= 0) {
    EXPECT_EQ(TFLCLOSE(h), 0);
  }
  ASSERT_EQ(chdir(".."), 0);
  ASSERT_EQ(rename("f", "kept"), 0);  // its inode stays taken
  twoNames();
  EXPECT_EQ(TFLOPEN(const_cast<StrP>("f")), -1);
  EXPECT_EQ(TFERRNO(), ESTALE);
}
