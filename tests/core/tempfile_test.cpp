// Temporary files of the library's own: the first free name, never a name
// or link someone else made, gone unless put in place; putting one in
// place gives it the old file's permissions and replaces the old file.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "filelib/core/core.h"
#include "filelib/core/seam.h"
#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::ScratchDir;
using testing_support::writeFile;
using Bytes = std::vector<unsigned char>;
using Step = tf::TempFile::Step;

TEST(TempFile, TakesTheFirstFreeNameAndGoesAwayUnlessPutInPlace) {
  ScratchDir dir;
  writeFile("t.x0", Bytes{'a'});
  ASSERT_EQ(::symlink("victim", "t.x1"), 0);  // a dangling link: never followed
  {
    tf::TempFile temp;
    ASSERT_TRUE(temp.create("t", "x"));
    EXPECT_STREQ(temp.name(), "t.x2");
    EXPECT_EQ(testing_support::namesHere(), (std::set<std::string>{"t.x0", "t.x1", "t.x2"}));
    TfErr = 1234;
  }
  EXPECT_EQ(TfErr, 1234);  // the clean-up leaves the caller's code alone
  EXPECT_EQ(testing_support::namesHere(), (std::set<std::string>{"t.x0", "t.x1"}));
  EXPECT_EQ(readFile("t.x0"), Bytes{'a'});
}

// A name too long for the buffer is no free name: nothing is created under
// a name cut short.
TEST(TempFile, ANameTooLongIsNoFreeName) {
  ScratchDir dir;
  char name[tf::kTempNameMax];
  std::string base(tf::kTempNameMax - 3, 'n');
  errno = 0;
  EXPECT_EQ(tf::createTemporary(base.c_str(), "x", name), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(name[0], '\0');
  EXPECT_TRUE(testing_support::namesHere().empty());
}

TEST(TempFile, ReplacesTheOldFileWithItsPermissions) {
  ScratchDir dir;
  writeFile("f", Bytes{'o', 'l', 'd'});
  ASSERT_EQ(::chmod("f", 0640), 0);
  {
    tf::TempFile temp;
    ASSERT_TRUE(temp.create("f", "x"));
    unsigned char text[] = {'n', 'e', 'w'};
    ASSERT_EQ(TFLWRITE(temp.handle(), 0, text, 3), 3);
    EXPECT_EQ(temp.replace("f", true), Step::kDone);
  }
  EXPECT_EQ(testing_support::namesHere(), (std::set<std::string>{"f"}));
  EXPECT_EQ(readFile("f"), (Bytes{'n', 'e', 'w'}));
  struct stat st;
  ASSERT_EQ(::stat("f", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Each step that fails is named, and leaves the old file as it was and no
// temporary file behind; without an old file only a caller that needs its
// permissions fails.
TEST(TempFile, AFailedStepLeavesTheOldFile) {
  namespace seam = tf::seam;
  const struct {
    seam::Op op;
    Step step;
  } kCases[] = {{seam::kStat, Step::kMode},
                {seam::kChmod, Step::kMode},
                {seam::kSync, Step::kSync},
                {seam::kRename, Step::kRename}};
  ScratchDir dir;
  writeFile("f", Bytes{'o'});
  for (const auto &c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.step));
    {
      tf::TempFile temp;
      ASSERT_TRUE(temp.create("f", "x"));
      seam::reset();
      seam::failAt(c.op, 1);
      EXPECT_EQ(temp.replace("f", true), c.step);
      seam::reset();
    }
    EXPECT_EQ(testing_support::namesHere(), (std::set<std::string>{"f"}));
    EXPECT_EQ(readFile("f"), Bytes{'o'});
  }
  tf::TempFile temp;
  ASSERT_TRUE(temp.create("g", "x"));
  EXPECT_EQ(temp.replace("g", true), Step::kMode);
  EXPECT_EQ(temp.replace("g", false), Step::kDone);
  EXPECT_EQ(testing_support::namesHere(), (std::set<std::string>{"f", "g"}));
}

}  // namespace
